// The workers' meta-objects: the window binds their signals by these tables,
// so names, order, kinds, parameter types and names must stay as they are.
#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One expected method row: the signature as the meta-object reports it, whether it is a signal or
// a slot, the QMetaType id of its return, and the parameter names moc recorded, where an empty
// name stands for a parameter declared without one.
struct Method {
    const char* signature;
    QMetaMethod::MethodType type;
    int return_type;
    std::vector<QByteArray> parameter_names;
};

// Rows go in declaration order, and a row's position is its method index relative to
// methodOffset(), so canceled() has to stay at relative index 5. The three text signals declare no
// parameter name, hence their single empty entry.
const std::vector<Method> kSignalSet = {
    {"msg(QString)", QMetaMethod::Signal, QMetaType::Void, {""}},
    {"ok(QString)", QMetaMethod::Signal, QMetaType::Void, {""}},
    {"err(QString)", QMetaMethod::Signal, QMetaType::Void, {""}},
    {"set_progress(int,int)", QMetaMethod::Signal, QMetaType::Void, {"ile", "max"}},
    {"error(int)", QMetaMethod::Signal, QMetaType::Void, {"err"}},
    {"canceled()", QMetaMethod::Slot, QMetaType::Void, {}},
};

// Only FlashThread has these slots, after the shared set; each returns an unsigned char.
const std::vector<Method> kEraseSlots = {
    {"erase_fc_block(uint)", QMetaMethod::Slot, QMetaType::UChar, {"offset"}},
    {"erase_chip(uint)", QMetaMethod::Slot, QMetaType::UChar, {"chip_size"}},
    {"erase_block_29gl(uint,uint)", QMetaMethod::Slot, QMetaType::UChar, {"block_size", "chip_size"}},
    {"erase_block_29wft(uint,uint)", QMetaMethod::Slot, QMetaType::UChar, {"block_size", "chip_size"}},
};

// Checks only what the class declares itself, because methodOffset() and the other offsets skip
// everything inherited from QThread and QObject.
void expect_meta_object(const QMetaObject& mo, const char* class_name, const std::vector<Method>& methods)
{
    SCOPED_TRACE(class_name);
    EXPECT_STREQ(mo.className(), class_name);
    EXPECT_EQ(mo.superClass(), &QThread::staticMetaObject);
    // ASSERT rather than EXPECT, so that a count mismatch stops here instead of reporting every
    // later row as shifted.
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), int(methods.size()));
    for (size_t i = 0; i < methods.size(); ++i) {
        const Method& want = methods[i];
        const QMetaMethod m = mo.method(mo.methodOffset() + int(i));
        SCOPED_TRACE(want.signature);
        EXPECT_EQ(m.methodSignature(), QByteArray(want.signature)) << "index " << i;
        EXPECT_EQ(m.methodType(), want.type);
        EXPECT_EQ(m.access(), QMetaMethod::Public);
        EXPECT_EQ(m.returnType(), want.return_type);
        EXPECT_EQ(m.parameterNames(), QList<QByteArray>(want.parameter_names.begin(),
                                                        want.parameter_names.end()));
    }
    // Count equal to offset means the class adds no properties, enumerators or class infos of its
    // own. constructorCount() counts only invokable constructors, and none are expected.
    EXPECT_EQ(mo.propertyCount(), mo.propertyOffset());
    EXPECT_EQ(mo.enumeratorCount(), mo.enumeratorOffset());
    EXPECT_EQ(mo.classInfoCount(), mo.classInfoOffset());
    EXPECT_EQ(mo.constructorCount(), 0);
}

TEST(WorkerMeta, SignalSetThenCanceledAtIndexFive)
{
    expect_meta_object(DumpThread::staticMetaObject, "DumpThread", kSignalSet);
    expect_meta_object(SRAMThread::staticMetaObject, "SRAMThread", kSignalSet);
    expect_meta_object(UpdateThread::staticMetaObject, "UpdateThread", kSignalSet);

    // FlashThread's table is the shared set followed by the erase slots, so its first erase slot
    // sits at relative index 6.
    std::vector<Method> flash = kSignalSet;
    flash.insert(flash.end(), kEraseSlots.begin(), kEraseSlots.end());
    expect_meta_object(FlashThread::staticMetaObject, "FlashThread", flash);
}

}  // namespace
