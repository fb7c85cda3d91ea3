// The gauge list of a batch: good files in their variants, ids made from names, and every
// fault refusing the whole file with a line naming where.
#include "catchment/gauge_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace topoprep::catchment {
namespace {

struct GoodCase {
    const char* name;
    const char* text;
    std::vector<std::string> ids;
    std::vector<double> areas;  // 0: none
    std::vector<int> lines;
};

class GoodLists : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodLists, GiveTheirGauges) {
    const GoodCase& c = GetParam();
    std::vector<Gauge> gauges;
    std::string error;
    ASSERT_TRUE(parseGaugeList(c.text, "g.csv", gauges, error)) << error;
    ASSERT_EQ(gauges.size(), c.ids.size());
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        EXPECT_EQ(gauges[i].id, c.ids[i]);
        EXPECT_EQ(gauges[i].areaKm2.value_or(0), c.areas[i]);
        EXPECT_EQ(gauges[i].line, c.lines[i]);
    }
    EXPECT_EQ(gauges[0].lon, 135.1);
    EXPECT_EQ(gauges[0].lat, 35.02);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodLists,
    ::testing::Values(
        GoodCase{"plain",
                 "id,lon,lat,area_km2\na,135.1,35.02,17\nb,135.2,35.1,\n",
                 {"a", "b"},
                 {17, 0},
                 {2, 3}},
        GoodCase{"columnsByNameAndExtra",
                 "name,lat,river,id,lon\nMain,35.02,x,g-1.a_B,135.1\n",
                 {"g-1.a_B"},
                 {0},
                 {2}},
        GoodCase{"noAreaColumn", "id,lon,lat\na,135.1,35.02", {"a"}, {0}, {2}},
        GoodCase{"crlfAndBom",
                 "\xEF\xBB\xBFid,lon,lat,area_km2\r\na,135.1,35.02,2.5\r\n",
                 {"a"},
                 {2.5},
                 {2}},
        GoodCase{"quotedCommasAndQuotes",
                 "id,name,lon,lat\na,\"Main, river \"\"north\"\"\",135.1,35.02\n"
                 "b,\"two\nlines\",1,2\nc,x,3,4\n",
                 {"a", "b", "c"},
                 {0, 0, 0},
                 {2, 3, 5}},
        GoodCase{"blankLines", "id,lon,lat\n\na,135.1,35.02\n\n", {"a"}, {0}, {3}},
        GoodCase{
            "bareCarriageReturns", "id,lon,lat\ra,135.1,35.02\rb,1,2", {"a", "b"}, {0, 0}, {2, 3}},
        // As spreadsheets save them in languages that write decimal commas, and as people
        // name the columns.
        GoodCase{"semicolons",
                 "id;lon;lat;area_km2\na;135.1;35.02;17\nb;135.2;35.1;\n",
                 {"a", "b"},
                 {17, 0},
                 {2, 3}},
        GoodCase{"semicolonsWithCommasInQuotes",
                 "\"id\";\"note, free\";\"lon\";\"lat\"\na;\"x, y; z\";135.1;35.02\n",
                 {"a"},
                 {0},
                 {2}},
        GoodCase{"tabsWithEmptyArea",
                 "id\tlon\tlat\tarea\na\t135.1\t35.02\t\nb\t1\t2\t3\n",
                 {"a", "b"},
                 {0, 3},
                 {2, 3}},
        GoodCase{"aliasesAndSpacesAroundNames",
                 "  Station , Longitude,LATITUDE ,\" Area \"\nKamo-1, 135.1 ,35.02,4.5\n",
                 {"Kamo-1"},
                 {4.5},
                 {2}},
        GoodCase{"idBeforeName", "name,x,y,id\nKamo river,135.1,35.02,kamo\n", {"kamo"}, {0}, {2}},
        GoodCase{
            "commaMostAmongSeparators", "id,lon,lat,note\na,135.1,35.02,a;b\n", {"a"}, {0}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    const char* text;
    const char* message;
};

class BadLists : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadLists, AreRefusedWhole) {
    std::vector<Gauge> gauges;
    std::string error;
    EXPECT_FALSE(parseGaugeList(GetParam().text, "g.csv", gauges, error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLists,
    ::testing::Values(
        BadCase{"empty", "", "g.csv: the file is empty."},
        BadCase{"onlyBlank", " \n\r\n", "g.csv: the file is empty."},
        BadCase{"headerOnly", "id,lon,lat\n", "g.csv: no gauges after the header."},
        BadCase{"missingColumn", "id,lon,area_km2\na,1,2\n",
                "g.csv line 1: the header has no column 'lat', 'latitude' or 'y' (columns "
                "separated by commas: 'id', 'lon', 'area_km2')."},
        BadCase{"noSeparator", "\nid lon lat\na 1 2\n",
                "g.csv line 2: the header 'id lon lat' has no comma, semicolon or tab between "
                "column names: a gauge list has the columns id, lon and lat at least, separated "
                "by one of them."},
        BadCase{"decimalCommaWithSemicolons", "id;lon;lat\na;135,1068;35.0262\n",
                "g.csv line 2: lon '135,1068' is not a number: it has a decimal comma; write a "
                "decimal point (135.1068), as spreadsheets do when set to English number "
                "formats."},
        BadCase{"decimalCommaInTheArea", "id\tlon\tlat\tarea_km2\na\t1\t2\t17,5\n",
                "g.csv line 2: area_km2 '17,5' is not a positive number: it has a decimal "
                "comma; write a decimal point (17.5), as spreadsheets do when set to English "
                "number formats."},
        BadCase{"columnTwice", "id,lon,lat,lon\na,1,2,3\n",
                "g.csv line 1: the column 'lon' appears twice."},
        BadCase{"missingField", "id,lon,lat\na,1,2\nb,1\n",
                "g.csv line 3: the row has 2 fields, the header 3 (separated by commas)."},
        BadCase{"extraField", "id,lon,lat\na,1,2,3\n",
                "g.csv line 2: the row has 4 fields, the header 3 (separated by commas)."},
        BadCase{"badNumber", "id,lon,lat\na,1,2\nb,1e999,2\n",
                "g.csv line 3: lon '1e999' is not a number."},
        BadCase{"nan", "id,lon,lat\na,1,nan\n", "g.csv line 2: lat 'nan' is not a number."},
        BadCase{"badArea", "id,lon,lat,area_km2\na,1,2,-3\n",
                "g.csv line 2: area_km2 '-3' is not a positive number."},
        BadCase{"duplicateIdOtherCase", "id,lon,lat\nAbc,1,2\nx,1,2\naBC,3,4\n",
                "g.csv line 4: the id 'aBC' repeats that of line 2 (ids must differ ignoring "
                "case)."},
        BadCase{"unsafeId", "id,lon,lat\n../x,1,2\n",
                "g.csv line 2: the id '../x' cannot name a folder: use letters, digits, '.', "
                "'_' and '-' only, not '.' nor two dots in a row (for example 'x')."},
        BadCase{"idWithSpaces", "id,lon,lat\nKamo river (upper),1,2\n",
                "g.csv line 2: the id 'Kamo river (upper)' cannot name a folder: use letters, "
                "digits, '.', '_' and '-' only, not '.' nor two dots in a row (for example "
                "'Kamo_river_upper')."},
        BadCase{
            "idNotInAscii", "id,lon,lat\nx,1,2\n\xE9\xB4\xA8\xE5\xB7\x9D,1,2\n",
            "g.csv line 3: the id '\xE9\xB4\xA8\xE5\xB7\x9D' cannot name a folder: use "
            "letters, digits, '.', '_' and '-' only, not '.' nor two dots in a row (for example "
            "'gauge_3')."},
        BadCase{"leadingDash", "id,lon,lat\n-rf,1,2\n",
                "g.csv line 2: the id '-rf' begins with '-', which the commands run in its "
                "folder would take for an option (for example 'rf')."},
        BadCase{"dotDot", "id,lon,lat\n..,1,2\n",
                "g.csv line 2: the id '..' cannot name a folder: use letters, digits, '.', '_' "
                "and '-' only, not '.' nor two dots in a row (for example 'gauge_2')."},
        BadCase{"dotsWithin", "id,lon,lat\nKamo..victim,1,2\n",
                "g.csv line 2: the id 'Kamo..victim' cannot name a folder: use letters, digits, "
                "'.', '_' and '-' only, not '.' nor two dots in a row (for example "
                "'Kamo_victim')."},
        BadCase{"emptyId", "id,lon,lat\n,1,2\n",
                "g.csv line 2: the id '' cannot name a folder: use letters, digits, '.', '_' "
                "and '-' only, not '.' nor two dots in a row (for example 'gauge_2')."},
        BadCase{"idWithLineBreak", "id,lon,lat\n\"a\nb\",1,2\n",
                "g.csv line 2: the id 'a?b' cannot name a folder: use letters, digits, '.', '_' "
                "and '-' only, not '.' nor two dots in a row (for example 'a_b')."},
        BadCase{"strayQuote", "id,lon,lat\na\"b,1,2\n",
                "g.csv line 2: malformed CSV (error parsing data while strict checking "
                "enabled)."},
        BadCase{"openQuote", "id,lon,lat\n\"a,1,2\n",
                "g.csv line 2: malformed CSV (error parsing data while strict checking "
                "enabled)."}),
    [](const auto& info) { return std::string(info.param.name); });

// How finely a coordinate is written says how well its place is known.
TEST(GaugeList, ACoordinatesLastDecimalIsItsStep) {
    const std::pair<const char*, double> cases[] = {
        {"35.03", 0.01}, {"35.0265", 0.0001}, {"135", 1},      {"35.030", 0.001},
        {"-0.5", 0.1},   {"3.5e1", 0},        {"35.02 ", 0.01}};
    for (const auto& [text, step] : cases)
        EXPECT_DOUBLE_EQ(coordinateStep(text), step) << text;
}

// A list may state each area's uncertainty (0: exact), and its coordinates' steps are kept.
TEST(GaugeList, AnAreasStatedUncertaintyAndTheCoordinatesStepsAreRead) {
    std::vector<Gauge> gauges;
    std::string error;
    ASSERT_TRUE(
        parseGaugeList("id,lon,lat,area_km2,area_uncertainty\na,135.1,35.02,17,0\n"
                       "b,135.125,35,3,0.2\nc,135,35.1,4,\n",
                       "g.csv", gauges, error))
        << error;
    ASSERT_EQ(gauges.size(), 3u);
    EXPECT_EQ(gauges[0].areaError, 0.0);
    EXPECT_EQ(gauges[1].areaError, 0.2);
    EXPECT_FALSE(gauges[2].areaError.has_value());
    EXPECT_DOUBLE_EQ(gauges[1].lonStep, 0.001);
    EXPECT_DOUBLE_EQ(gauges[1].latStep, 1);
    EXPECT_FALSE(
        parseGaugeList("id,lon,lat,area_uncertainty\na,1,2,-0.1\n", "g.csv", gauges, error));
    EXPECT_EQ(error, "g.csv line 2: area_uncertainty '-0.1' is not a relative error, 0 or more.");
    // A batch's own table, read as a list, gives no stated uncertainty: its area_error is the
    // error found.
    ASSERT_TRUE(parseGaugeList("id,lon,lat,reported_km2,area_error\na,1,2,3,0.4\n", "g.csv", gauges,
                               error));
    EXPECT_FALSE(gauges[0].areaError.has_value());
}

TEST(GaugeList, IdsAreMadeFromAColumnOfNames) {
    std::vector<Gauge> gauges;
    std::string error;
    ASSERT_TRUE(
        parseGaugeList("station,lon,lat\nEno at Hillsborough,135.1,35.02\n"
                       "Eno at Hillsborough,1,2\n-x,3,4\nKamo,5,6\nkamo,7,8\n"
                       "\xE9\xB4\xA8\xE5\xB7\x9D,9,10\n\"Kamo\n../victim,ok,x\",11,12\n",
                       "g.csv", gauges, error))
        << error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Eno_at_Hillsborough", "Eno at Hillsborough"},
        {"Eno_at_Hillsborough_2", "Eno at Hillsborough"},
        {"x", "-x"},
        {"Kamo", "Kamo"},
        {"kamo_2", "kamo"},
        {"gauge_7", "\xE9\xB4\xA8\xE5\xB7\x9D"},
        {"Kamo_victim_ok_x", "Kamo\n../victim,ok,x"}};
    ASSERT_EQ(gauges.size(), expected.size());
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        EXPECT_EQ(gauges[i].id, expected[i].first);
        EXPECT_EQ(gauges[i].name, expected[i].second);
    }
    // An id column is taken as it is: its ids must name folders.
    EXPECT_FALSE(parseGaugeList("id,name,lon,lat\nEno at H,Eno,1,2\n", "g.csv", gauges, error));
}

TEST(GaugeList, EveryFaultyRowIsToldAtOnce) {
    std::vector<Gauge> gauges;
    std::string error;
    std::vector<std::string> more;
    EXPECT_FALSE(parseGaugeList("id,lon,lat\na,1,2\nb,x,2\nc,1\na,3,4\nd,1,2\n", "g.csv", gauges,
                                error, &more));
    EXPECT_EQ(error, "g.csv line 3: lon 'x' is not a number.");
    EXPECT_EQ(more, (std::vector<std::string>{
                        "g.csv line 4: the row has 2 fields, the header 3 (separated by commas).",
                        "g.csv line 5: the id 'a' repeats that of line 2 (ids must differ "
                        "ignoring case)."}));
    EXPECT_TRUE(gauges.empty());
    // Fifty are told, then a count.
    std::string text = "id,lon,lat\n";
    for (int i = 0; i < 60; ++i)
        text += "g" + std::to_string(i) + ",1,y\n";
    EXPECT_FALSE(parseGaugeList(text, "g.csv", gauges, error, &more));
    ASSERT_EQ(more.size(), 50u);
    EXPECT_EQ(more[48], "g.csv line 51: lat 'y' is not a number.");
    EXPECT_EQ(more.back(), "... and 10 more faulty rows.");
}

TEST(GaugeList, CsvFieldsQuoteOnlyWhatNeedsIt) {
    EXPECT_EQ(csvField("plain text"), "plain text");
    EXPECT_EQ(csvField("a, b"), "\"a, b\"");
    EXPECT_EQ(csvField("say \"x\""), "\"say \"\"x\"\"\"");
    std::vector<Gauge> gauges;
    std::string error;
    ASSERT_TRUE(parseGaugeList("id,lon,lat,note\na,1,2," + csvField("x, \"y\"\nz") + "\n", "g",
                               gauges, error))
        << error;
}

}  // namespace
}  // namespace topoprep::catchment
