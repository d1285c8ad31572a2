#include "jobs/job_steps.h"

#include <cstddef>

namespace jobs {

namespace {
constexpr char16_t kIdentityPrefix[] = u"DOZ_IVA02_RA";
constexpr size_t kIdentityPrefixUnits = sizeof(kIdentityPrefix) / sizeof(char16_t) - 1;
}  // namespace

bool identity_is_known(const char16_t* device_id)
{
    // Unit by unit, so that a 0 unit inside the prefix fails the test and
    // nothing past the text's end is read.
    for (size_t i = 0; i < kIdentityPrefixUnits; ++i) {
        if (device_id[i] != kIdentityPrefix[i])
            return false;
    }
    return true;
}

bool path_for_file_call(const QString& file_path, std::u16string& path)
{
    const size_t units = static_cast<size_t>(file_path.size());
    const size_t room = kPathUnits - 1;
    const size_t copied = units < room ? units : room;
    path.assign(reinterpret_cast<const char16_t*>(file_path.utf16()), copied);
    const size_t zero = path.find(u'\0');
    if (zero != std::u16string::npos)
        path.resize(zero);
    return path.size() == units;
}

}  // namespace jobs
