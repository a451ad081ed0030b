// Editing the station list.
#include "station_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "testsupport/testsupport.h"

namespace {

using Stations = std::vector<std::string>;

// Writes STATION_1.. for the given names (in a file of its own).
void WriteList(const std::string& file, const Stations& stations) {
  for (std::size_t i = 0; i < stations.size(); ++i) {
    platform::WriteProfileString("MESSAGE_TO_STATIONS", "STATION_" + std::to_string(i + 1), stations[i], file);
  }
}

// Every STATION_n key of the section, in key order, and whether numbering has a gap.
Stations ReadList(const std::string& file) {
  Stations stations;
  const std::vector<std::string> keys = platform::ReadProfileKeys("MESSAGE_TO_STATIONS", file);
  for (std::size_t i = 1; i <= keys.size(); ++i) {
    const std::string key = "STATION_" + std::to_string(i);
    if (!platform::ProfileKeyExists("MESSAGE_TO_STATIONS", key, file)) {
      stations.push_back("<gap>");
      continue;
    }
    stations.push_back(platform::ReadProfileString("MESSAGE_TO_STATIONS", key, file));
  }
  return stations;
}

struct EditCase {
  const char* what;
  Stations before;
  bool add;
  std::string station;
  bool result;
  Stations after;
};

TEST(UpdateStationListTest, EditsTheListWithoutGaps) {
  const EditCase cases[] = {
      {"add to an empty list", {}, true, "WS01", true, {"WS01"}},
      {"add appends", {"A", "B"}, true, "C", true, {"A", "B", "C"}},
      {"add of a listed name rewrites it in place", {"A", "B"}, true, "A", true, {"A", "B"}},
      {"names compare with letter case", {"A"}, true, "a", true, {"A", "a"}},
      {"remove the first: the last moves into the hole", {"A", "B", "C"}, false, "A", true, {"C", "B"}},
      {"remove the middle", {"A", "B", "C"}, false, "B", true, {"A", "C"}},
      {"remove the last", {"A", "B", "C"}, false, "C", true, {"A", "B"}},
      {"remove the only one", {"A"}, false, "A", true, {}},
      {"remove takes the last occurrence", {"A", "B", "A", "C"}, false, "A", true, {"A", "B", "C"}},
      {"remove of an unknown name changes nothing", {"A", "B"}, false, "X", true, {"A", "B"}},
      {"remove from an empty list", {}, false, "X", true, {}},
      {"19 characters fit", {}, true, std::string(19, 'N'), true, {std::string(19, 'N')}},
      {"20 characters are refused", {"A"}, true, std::string(20, 'N'), false, {"A"}},
      {"a line break is refused", {"A"}, true, "B\r\nC=1", false, {"A"}},
      {"blanks at the ends are refused", {"A"}, true, " B", false, {"A"}},
      {"an empty name is refused", {"A"}, false, "", false, {"A"}},
      // Names the reader would hand back changed could be added again and
      // again but never removed.
      {"enclosing double quotes are refused", {"A"}, true, "\"B\"", false, {"A"}},
      {"enclosing single quotes are refused", {"A"}, true, "'B'", false, {"A"}},
      {"a quote on one side only is kept", {"A"}, true, "O'B", true, {"A", "O'B"}},
      {"a variable reference is refused", {"A"}, true, "%ROOM%1", false, {"A"}},
      {"a lone percent sign is refused", {"A"}, true, "WS%1", false, {"A"}},
      {"a registry reference is refused", {"A"}, true, "~~HKEY_USERS~X~Y", false, {"A"}},
      {"a tilde elsewhere is kept", {"A"}, true, "WS~1", true, {"A", "WS~1"}},
      // Names Nudra could never deliver to are not added; one listed earlier
      // can still be taken off.
      {"a relative path is refused", {"A"}, true, "../../etc/zuvax", false, {"A"}},
      {"an absolute path is refused", {"A"}, true, "/etc/zuvaabs", false, {"A"}},
      {"a Windows path is refused", {"A"}, true, "C:\\zuvawin", false, {"A"}},
      {"a device name is refused", {"A"}, true, "Com1.txt", false, {"A"}},
      {"a trailing dot is refused", {"A"}, true, "WS01.", false, {"A"}},
      {"an undeliverable name listed earlier is removed", {"A", "C:\\zuvawin", "B"}, false, "C:\\zuvawin",
       true, {"A", "B"}},
  };
  for (const EditCase& c : cases) {
    testsupport::TempDir dir;
    const std::string file = dir.Path("DravoInfo.ini");
    WriteList(file, c.before);
    EXPECT_EQ(UpdateStationList(c.add, c.station, file), c.result) << c.what;
    EXPECT_EQ(ReadList(file), c.after) << c.what;
  }
}

TEST(UpdateStationListTest, EntriesAfterAGapAreNotSeen) {
  testsupport::TempDir dir;
  const std::string file = dir.Path("DravoInfo.ini");
  platform::WriteProfileString("MESSAGE_TO_STATIONS", "STATION_1", "A", file);
  platform::WriteProfileString("MESSAGE_TO_STATIONS", "STATION_3", "C", file);
  // C stands after the gap: adding it fills the gap, removing it finds nothing.
  EXPECT_TRUE(UpdateStationList(false, "C", file));
  EXPECT_EQ(platform::ReadProfileString("MESSAGE_TO_STATIONS", "STATION_3", file), "C");
  EXPECT_TRUE(UpdateStationList(true, "C", file));
  EXPECT_EQ(platform::ReadProfileString("MESSAGE_TO_STATIONS", "STATION_2", file), "C");
}

TEST(UpdateStationListTest, AcceptedNamesAreFoundAgain) {
  // Each accepted name, added twice and removed once, leaves the list as it was.
  for (const std::string name : {"WS01", "O'B", "a=b", ";x", "[S]", "\"x"}) {
    testsupport::TempDir dir;
    const std::string file = dir.Path("DravoInfo.ini");
    WriteList(file, {"A"});
    EXPECT_TRUE(UpdateStationList(true, name, file)) << name;
    EXPECT_TRUE(UpdateStationList(true, name, file)) << name;
    EXPECT_EQ(ReadList(file), (Stations{"A", name})) << name;
    EXPECT_TRUE(UpdateStationList(false, name, file)) << name;
    EXPECT_EQ(ReadList(file), Stations{"A"}) << name;
  }
}

// However long the list, a change reads the file once to find its place and
// once more to make the change: a read per entry made long lists quadratic.
TEST(UpdateStationListTest, ReadsTheListOnceHoweverLong) {
  testsupport::TempDir dir;
  const std::string file = dir.Path("DravoInfo.ini");
  Stations stations;
  for (int n = 1; n <= 40; ++n) stations.push_back("WS" + std::to_string(n));
  WriteList(file, stations);
  for (const bool add : {true, false}) {
    const std::uint64_t reads_before = platform::IniFileReadCount();
    EXPECT_TRUE(UpdateStationList(add, "WS1", file));
    EXPECT_EQ(platform::IniFileReadCount() - reads_before, 2u) << "add: " << add;
  }
  EXPECT_EQ(ReadList(file).size(), 39u);
}

TEST(NewOrderMessageTest, KeepsTheDoubleQuotes) {
  EXPECT_EQ(NewOrderMessage("4711"), "\"Neuer Ulvent Auftrag 4711 eingetroffen\"");
}

}  // namespace
