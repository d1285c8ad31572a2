/*
 * Turns mountinfo text into entries of device number, decoded mount point and mount source, and
 * finds the entry for a drive root. parse_mountinfo cuts the text at newlines and hands each line
 * to parse_line, which splits it at blanks and checks the MAJ:MIN field and the mount point. Any
 * line that fails a check is dropped, and the rest are kept in file order. mount_at_root relies on
 * that order, since it compares roots built by drive_root_of and keeps the last match.
 */
#include "platform/mountinfo.h"

#include <cstddef>

namespace platform {

namespace {

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes blanks, tabs, newlines and backslashes in paths as \ooo.
// A NUL cannot stand in a path, so an escape that decodes to it spoils the line.
bool decode_octal_escapes(const std::string& in, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && is_octal(in[i + 1]) && is_octal(in[i + 2]) &&
            is_octal(in[i + 3])) {
            const int value = (in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0');
            // A value above 0xFF, such as \777 (511), is not a byte, so the backslash is kept as
            // plain text.
            if (value <= 0xFF) {
                if (value == 0)
                    return false;
                *out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        *out += in[i];
    }
    return true;
}

bool parse_number(const std::string& text, unsigned* value)
{
    // At most nine digits keep v below 10^9, so a 32-bit unsigned cannot overflow.
    if (text.empty() || text.size() > 9)
        return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *value = v;
    return true;
}

bool parse_device_number(const std::string& field, unsigned* major, unsigned* minor)
{
    const size_t colon = field.find(':');
    if (colon == std::string::npos)
        return false;
    return parse_number(field.substr(0, colon), major) &&
           parse_number(field.substr(colon + 1), minor);
}

std::vector<std::string> split_fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Using <= lets the last field be taken, and the check on end > start drops the empty pieces
    // that runs of blanks would leave.
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool parse_line(const std::string& line, MountEntry* entry)
{
    const std::vector<std::string> fields = split_fields(line);
    if (fields.size() < 5)
        return false;
    if (!parse_device_number(fields[2], &entry->major, &entry->minor))
        return false;
    if (!decode_octal_escapes(fields[4], &entry->mount_point) || entry->mount_point.empty() ||
        entry->mount_point[0] != '/')
        return false;
    entry->source.clear();
    // Optional fields run up to a lone "-"; the type and the source follow it.
    for (size_t i = 6; i < fields.size(); ++i) {
        if (fields[i] == "-") {
            // If the source holds an escaped NUL, only the source is cleared and the line is still
            // kept.
            if (i + 2 < fields.size() && !decode_octal_escapes(fields[i + 2], &entry->source))
                entry->source.clear();
            break;
        }
    }
    return true;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text)
{
    std::vector<MountEntry> mounts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        MountEntry entry;
        if (parse_line(text.substr(start, end - start), &entry))
            mounts.push_back(entry);
        start = end + 1;
    }
    return mounts;
}

std::string drive_root_of(const std::string& mount_point)
{
    if (mount_point == "/")
        return mount_point;
    return mount_point + "/";
}

const MountEntry* mount_at_root(const std::vector<MountEntry>& mounts, const std::string& root)
{
    const MountEntry* found = nullptr;
    for (const MountEntry& m : mounts) {
        // There is no break, so a later entry for the same root replaces an earlier one.
        if (drive_root_of(m.mount_point) == root)
            found = &m;
    }
    return found;
}

}  // namespace platform
