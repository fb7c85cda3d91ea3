/*
 * Checks the conversion between ESRI flow codes and the directions used internally, both ways,
 * along with the step tables indexed by direction. The valid codes, the special codes and the
 * rejected ones each get a test of their own.
 */
#include "network/directions.h"

#include <gtest/gtest.h>

namespace topoprep {
namespace {

struct CodeCase {
    std::int32_t code;
    std::int32_t down;
    int rowStep;
    int colStep;
};

TEST(Directions, EveryEsriCodeNamesItsNeighbourAndTranslatesBack) {
    const CodeCase cases[] = {{1, 3, 0, 1},   {2, 4, 1, 1},    {4, 5, 1, 0},   {8, 6, 1, -1},
                              {16, 7, 0, -1}, {32, 8, -1, -1}, {64, 1, -1, 0}, {128, 2, -1, 1}};
    for (const CodeCase& c : cases) {
        // Starts at 99, which no case expects, so a conversion that reports success without
        // storing a direction fails the next check.
        std::int32_t down = 99;
        ASSERT_TRUE(downOfEsriCode(c.code, down)) << c.code;
        EXPECT_EQ(down, c.down) << c.code;
        EXPECT_EQ(kRowStep[down - 1], c.rowStep) << c.code;
        EXPECT_EQ(kColStep[down - 1], c.colStep) << c.code;
        EXPECT_EQ(esriCodeOfDown(down, -9999), c.code);
    }
}

TEST(Directions, SentinelCodes) {
    std::int32_t down = 99;
    ASSERT_TRUE(downOfEsriCode(0, down));
    EXPECT_EQ(down, kOutlet);
    ASSERT_TRUE(downOfEsriCode(-1, down));
    EXPECT_EQ(down, kSeaCode);
    ASSERT_TRUE(downOfEsriCode(-9999, down));
    EXPECT_EQ(down, kNoData);
    // Back: 0 stays 0, every negative value becomes the nodata integer.
    EXPECT_EQ(esriCodeOfDown(kOutlet, -9999), 0);
    // The way back merges these three into the caller's nodata integer: -1 reads as kSeaCode but
    // returns as -9999 here, not as -1.
    for (std::int32_t negative : {kSeaCode, kEdgeCell, kNoData}) {
        EXPECT_EQ(esriCodeOfDown(negative, -9999), -9999);
        EXPECT_EQ(esriCodeOfDown(negative, 0), 0);
        EXPECT_EQ(esriCodeOfDown(negative, 255), 255);
    }
}

TEST(Directions, OtherCodesAreInvalid) {
    for (std::int32_t code : {3, 5, 6, 7, 9, 63, 65, 127, 129, 256, -2, -9, -9998, 2147483647}) {
        std::int32_t down = 99;
        EXPECT_FALSE(downOfEsriCode(code, down)) << code;
    }
}

}  // namespace
}  // namespace topoprep
