/*
 * Makes the application object and returns run_client's event-loop result.
 */
#include "app/start_up.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return app::run_client(application);
}
