#include "app/build_date.h"

// __DATE__ already has the wanted form: English month, day right-aligned in
// two places, year.
QString build_date()
{
    return QStringLiteral(__DATE__);
}
