// The production daemon: board paths, real clock.
#include "platform/platform.h"

int main() {
    platform::install(platform::makeBoardPlatform());
    return 0;
}
