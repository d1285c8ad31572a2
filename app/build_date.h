// The day the program was built, as the compiler writes it: "Oct  9 2021".
#pragma once

#include <QString>

QString build_date();
