// The platform's entry: everything happens in qMain.
#include "app/Startup.h"

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
