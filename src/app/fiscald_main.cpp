// The production daemon: board paths, real clock.
#include "app/main_entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::install(platform::makeBoardPlatform());
    return registerMain(argc, argv);
}
