// With no --component, the program runs the real card where DAHDI's driver is loaded and the simulated card
// elsewhere, so that the service's command line needs no component.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ComponentTable.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar {
namespace {

TEST(DefaultComponent, IsTheRealCardOnlyWhereTheControlDeviceIs) {
    const testing::ScratchFolder scratch("dahdi-ctl");
    const std::filesystem::path device = scratch / "ctl";
    std::ofstream{device};
    EXPECT_EQ(defaultComponent(device.c_str()), "dahdi");
    std::filesystem::remove(device);
    EXPECT_EQ(defaultComponent(device.c_str()), "sim");
}

}  // namespace
}  // namespace kelthar
