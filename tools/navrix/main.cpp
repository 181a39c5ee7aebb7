/*
 * Makes sure the standard descriptors are open, then runs the driver.
 */
#include "Navrix.h"

int main(int argc, char *argv[])
{
    if (!openStandardDescriptors())
    {
        return 1;
    }
    Navrix navrix(argc, argv);
    return navrix.run();
}
