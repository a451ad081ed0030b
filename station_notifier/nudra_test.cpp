// Nudra: its arguments, and deliveries to the station mailboxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "notifier.h"
#include "platform/ini.h"
#include "platform/messenger.h"
#include "testsupport/testsupport.h"

namespace {

struct ArgumentCase {
  const char* what;
  std::vector<std::string> args;
  bool ok;
  std::string message, ini;
};

TEST(ParseNotifierArgumentsTest, TakesTheQuotedMessageAndThePath) {
  const ArgumentCase cases[] = {
      {"as the services start it", {"/opt/Nudra", "\"New order 4711 arrived\"", "/etc/D.ini"}, true,
       "New order 4711 arrived", "/etc/D.ini"},
      {"blanks in the path are harmless", {"/opt/Nudra", "\"m\"", "/srv/my settings/D.ini"}, true, "m",
       "/srv/my settings/D.ini"},
      {"text after the closing quote is dropped", {"/opt/Nudra", "\"m\" tail", "/D.ini"}, true, "m", "/D.ini"},
      {"an unquoted message", {"/opt/Nudra", "New order", "/D.ini"}, false, "", ""},
      {"no closing quote", {"/opt/Nudra", "\"New order", "/D.ini"}, false, "", ""},
      {"an empty message", {"/opt/Nudra", "\"\"", "/D.ini"}, false, "", ""},
      {"no path", {"/opt/Nudra", "\"m\""}, false, "", ""},
      {"an empty path", {"/opt/Nudra", "\"m\"", ""}, false, "", ""},
      {"no arguments", {"/opt/Nudra"}, false, "", ""},
      {"255 characters fit", {"/opt/Nudra", "\"" + std::string(250, 'm') + "\"", "/D"}, true, std::string(250, 'm'),
       "/D"},
      {"256 do not", {"/opt/Nudra", "\"" + std::string(250, 'm') + "\"", "/DD"}, false, "", ""},
  };
  for (const ArgumentCase& c : cases) {
    NotifierArguments arguments;
    EXPECT_EQ(ParseNotifierArguments(c.args, arguments), c.ok) << c.what;
    EXPECT_EQ(arguments.message, c.message) << c.what;
    EXPECT_EQ(arguments.iniPath, c.ini) << c.what;
  }
}

class NudraTest : public testing::Test {
 protected:
  std::string Ini() const { return sandbox_.Path("settings/Stations.ini"); }

  testsupport::RunResult Run(const std::vector<std::string>& args) const {
    testsupport::RunOptions options;
    options.args = args;
    return testsupport::RunProgram(testsupport::ProgramPath("Nudra"), sandbox_.Environment(), "", options);
  }

  // Runs Nudra as the services start it and checks that it stayed silent.
  void Notify(const std::string& quoted_message) const {
    const testsupport::RunResult result = Run({quoted_message, Ini()});
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.out, "") << result;
    EXPECT_EQ(result.err, "") << result;
  }

  std::string Mailbox(const std::string& station) const {
    return testsupport::ReadFileBytes(sandbox_.Mailbox() + "/" + station);
  }
  bool Delivered(const std::string& station) const {
    return testsupport::FileExists(sandbox_.Mailbox() + "/" + station);
  }

  testsupport::Sandbox sandbox_;
};

TEST_F(NudraTest, SendsToEveryStationInOrder) {
  sandbox_.WriteFile("settings/Stations.ini",
                     "[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\nSTATION_2=WS02\r\n");
  Notify("\"New order 4711 arrived\"");
  EXPECT_EQ(Mailbox("WS01"), "New order 4711 arrived\n");
  EXPECT_EQ(Mailbox("WS02"), "New order 4711 arrived\n");
  Notify("\"Second\"");
  EXPECT_EQ(Mailbox("WS01"), "New order 4711 arrived\nSecond\n");
}

TEST_F(NudraTest, StopsAtTheFirstGapOrEmptyEntry) {
  sandbox_.WriteFile("settings/Stations.ini",
                     "[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\nSTATION_3=WS03\r\n"
                     "[OTHER]\r\nSTATION_2=WS02\r\n");
  Notify("\"m\"");
  EXPECT_TRUE(Delivered("WS01"));
  EXPECT_FALSE(Delivered("WS02"));
  EXPECT_FALSE(Delivered("WS03"));

  sandbox_.WriteFile("settings/Stations.ini", "[MESSAGE_TO_STATIONS]\r\nSTATION_1=\r\nSTATION_2=WS02\r\n");
  Notify("\"m\"");
  EXPECT_FALSE(Delivered("WS02"));
}

TEST_F(NudraTest, WithoutAQuotedMessageNothingIsSent) {
  sandbox_.WriteFile("settings/Stations.ini", "[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\n");
  Notify("New order");
  const testsupport::RunResult no_path = Run({"\"m\""});
  EXPECT_EQ(no_path.exitCode, 0) << no_path;
  const testsupport::RunResult nothing = Run({});
  EXPECT_EQ(nothing.exitCode, 0) << nothing;
  const testsupport::RunResult no_file = Run({"\"m\"", sandbox_.Path("missing.ini")});
  EXPECT_EQ(no_file.exitCode, 0) << no_file;
  EXPECT_FALSE(Delivered("WS01"));
}

TEST_F(NudraTest, ConvertsFromTheAnsiCodePageAndSkipsWhatItCannot) {
  const std::string name59(59, 'N');
  const std::string name60(60, 'L');
  sandbox_.WriteFile("settings/Stations.ini",
                     "[MESSAGE_TO_STATIONS]\r\nSTATION_1=" + name60 + "\r\nSTATION_2=" + name59 +
                         "\r\nSTATION_3=../up\r\nSTATION_4=WS\xE4\r\n");
  // a-umlaut, the euro sign and an unassigned byte of Windows-1252 (kept as
  // the control character of the same number, as Windows does).
  Notify("\"Auftrag \xE4 \x80 \x81\"");
  const std::string utf8 = "Auftrag \xC3\xA4 \xE2\x82\xAC \xC2\x81\n";
  EXPECT_FALSE(Delivered(name60));
  EXPECT_EQ(Mailbox(name59), utf8);
  EXPECT_FALSE(testsupport::FileExists(sandbox_.Path("up")));
  EXPECT_EQ(Mailbox("WS\xC3\xA4"), utf8);
}

// The rule Dravo applies before it lists a station.
TEST_F(NudraTest, NeverDeliversToANameThatWouldBeAPath) {
  const std::string refused[] = {"../../etc/zuvax", "/etc/zuvaabs", "C:\\zuvawin", "..", "a:b", "WS01.", "CON",
                                 "lpt1.log"};
  std::string list = "[MESSAGE_TO_STATIONS]\r\n";
  int number = 1;
  for (const std::string& name : refused) {
    ASSERT_FALSE(platform::IsDeliverableStationName(name)) << name;
    list += "STATION_" + std::to_string(number++) + "=" + name + "\r\n";
  }
  list += "STATION_" + std::to_string(number) + "=WS02\r\n";
  sandbox_.WriteFile("settings/Stations.ini", list);
  Notify("\"m\"");
  std::vector<std::string> mailbox;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Mailbox())) {
    mailbox.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(mailbox, std::vector<std::string>{"WS02"});
  EXPECT_EQ(Mailbox("WS02"), "m\n");
}

TEST_F(NudraTest, SkipsStationsAndMessagesThatDoNotConvert) {
  testsupport::EnvMap env = sandbox_.Environment();
  env["ZUVA_ANSI_CODEPAGE"] = "UTF-8";
  sandbox_.WriteFile("settings/Stations.ini",
                     "[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS\xFF\r\nSTATION_2=WS02\r\n");
  testsupport::RunOptions options;
  options.args = {"\"ok\"", Ini()};
  EXPECT_EQ(testsupport::RunProgram(testsupport::ProgramPath("Nudra"), env, "", options).exitCode, 0);
  EXPECT_EQ(Mailbox("WS02"), "ok\n");
  EXPECT_FALSE(Delivered("WS\xFF"));
  EXPECT_FALSE(Delivered("WS\xEF\xBF\xBD"));

  options.args = {"\"bad \xFF\"", Ini()};
  EXPECT_EQ(testsupport::RunProgram(testsupport::ProgramPath("Nudra"), env, "", options).exitCode, 0);
  EXPECT_EQ(Mailbox("WS02"), "ok\n");
}

TEST_F(NudraTest, MessageLimitIsThreeHundredCharacters) {
  sandbox_.WriteFile("settings/Stations.ini", "[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\n");
  const std::string long_message(300, 'x');
  // Over the argument capacity as well: refused either way.
  Notify("\"" + long_message + "\"");
  EXPECT_FALSE(Delivered("WS01"));

  std::string utf8;
  EXPECT_TRUE(ConvertForDelivery(std::string(299, 'x'), kMessageLimit, utf8));
  EXPECT_EQ(utf8, std::string(299, 'x'));
  EXPECT_FALSE(ConvertForDelivery(long_message, kMessageLimit, utf8));
  EXPECT_EQ(utf8, "");
}

TEST_F(NudraTest, StationNamesMayUseVariablesOfTheFileAndItsNextIni) {
  sandbox_.WriteFile("settings/Next.ini", "[VARIABLE]\r\nSITE=B\r\n");
  sandbox_.WriteFile("settings/Stations.ini",
                     "[VARIABLE]\r\nNEXTINI=" + sandbox_.Path("settings/Next.ini") +
                         "\r\nROOM=WS\r\n[MESSAGE_TO_STATIONS]\r\nSTATION_1=%ROOM%07\r\nSTATION_2=%ROOM%%SITE%\r\n");
  Notify("\"m\"");
  EXPECT_EQ(Mailbox("WS07"), "m\n");
  EXPECT_EQ(Mailbox("WSB"), "m\n");
}

// However long the list, its file (and the file its variables name) is
// read once: a read per station made notifying a long list quadratic.
TEST_F(NudraTest, ReadsTheListOnceForAllItsStations) {
  constexpr int kStations = 40;
  sandbox_.WriteFile("settings/Next.ini", "[VARIABLE]\r\nSITE=B\r\n");
  std::string list = "[VARIABLE]\r\nNEXTINI=" + sandbox_.Path("settings/Next.ini") + "\r\n[MESSAGE_TO_STATIONS]\r\n";
  for (int n = 1; n <= kStations; ++n) {
    list += "STATION_" + std::to_string(n) + "=WS%SITE%" + std::to_string(n) + "\r\n";
  }
  sandbox_.WriteFile("settings/Stations.ini", list);
  testsupport::ScopedEnv mailbox({{"NUDRA_MAILBOX", sandbox_.Mailbox()}});
  NotifierArguments arguments;
  arguments.message = "m";
  arguments.iniPath = Ini();
  const std::uint64_t reads_before = platform::IniFileReadCount();
  EXPECT_EQ(NotifyStations(arguments), kStations);
  EXPECT_EQ(platform::IniFileReadCount() - reads_before, 2u);
  EXPECT_EQ(Mailbox("WSB40"), "m\n");
}

}  // namespace
