#include "Navrix.h"

int main(int argc, char *argv[])
{
    Navrix navrix(argc, argv);
    return navrix.run();
}
