#include "platform/registry.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void UseRegistry(const std::string& bytes) { testsupport::WriteFileBytes(file_, bytes); }

  testsupport::TempDir temp_;
  std::string file_ = temp_.Path("registry.reg");
  testsupport::ScopedEnv env_{{{"ZUVA_REGISTRY", file_}}};
};

TEST_F(RegistryTest, ReadsTextValuesOfBothHeaderForms) {
  const std::string body =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS]\r\n"
      "\"IniPath\"=\"/srv/zuva/config\"\r\n"
      "\"Escaped\"=\"C:\\\\Program Files\\\\Z \\\"q\\\"\"\r\n"
      "\"Spaced\" = \"v\"\r\n"
      "\"Number\"=dword:00000001\r\n"
      "@=\"the default\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\Empty]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\Deleted]\r\n"
      "\"x\"=\"y\"\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Brenlo\\KOVUS]\n"
      "\"IniPath\"=\"user\"\n";
  struct Case {
    const char* root;
    const char* key;
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "IniPath", true, "/srv/zuva/config"},
      {"hkey_local_machine", "software\\brenlo\\kovus", "INIPATH", true, "/srv/zuva/config"},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS\\", "IniPath", true, "/srv/zuva/config"},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "Escaped", true, "C:\\Program Files\\Z \"q\""},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "Spaced", true, "v"},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "", true, "the default"},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "Number", false, ""},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "Missing", false, ""},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo", "IniPath", false, ""},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\Deleted", "x", false, ""},
      {"HKEY_CURRENT_USER", "SOFTWARE\\Brenlo\\KOVUS", "IniPath", true, "user"},
  };
  for (const char* header : {"Windows Registry Editor Version 5.00\r\n\r\n", "REGEDIT4\n\n"}) {
    UseRegistry(header + body);
    for (const Case& c : cases) {
      std::string value = "stale";
      EXPECT_EQ(ReadRegistryText(c.root, c.key, c.name, value), c.found) << c.key << " / " << c.name;
      EXPECT_EQ(value, c.value) << c.key << " / " << c.name;
    }
  }
}

TEST_F(RegistryTest, ReadsRegeditsUtf16ExportAndAUtf8ByteOrderMark) {
  const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
                              u"\"v\"=\"Gr\u00fc\u00dfe\"\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  testsupport::ScopedEnv ansi({{"ZUVA_ANSI_CODEPAGE", testsupport::kUnset}});
  std::string value;
  UseRegistry(bytes);
  ASSERT_TRUE(ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "v", value));
  EXPECT_EQ(value, "Gr\xfc\xdf" "e");
  UseRegistry("\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"x\"\n");
  ASSERT_TRUE(ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "v", value));
  EXPECT_EQ(value, "x");
}

TEST_F(RegistryTest, ALaterValueOfTheSameNameWins) {
  UseRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\k]\n\"V\"=\"2\"\n");
  std::string value;
  ASSERT_TRUE(ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "v", value));
  EXPECT_EQ(value, "2");
}

TEST_F(RegistryTest, ValuesAreCutAt255Bytes) {
  UseRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"" + std::string(400, 'x') + "\"\n");
  std::string value;
  ASSERT_TRUE(ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "v", value));
  EXPECT_EQ(value, std::string(255, 'x'));
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
  std::string value;
  EXPECT_FALSE(ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "IniPath", value));
}

TEST_F(RegistryTest, AnUnterminatedStringIsNoValue) {
  UseRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"open\n\"w\"=\"ok\\\\\"\n");
  std::string value;
  EXPECT_FALSE(ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "v", value));
  ASSERT_TRUE(ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "w", value));
  EXPECT_EQ(value, "ok\\");
}

// Without a RegistryReadOnce every lookup sees the file as it is now (a
// long-lived process must see edits, even one of the same size at once);
// with one, the file is read once and ZUVA_REGISTRY naming another file is
// still followed.
TEST_F(RegistryTest, ReadOnceKeepsTheFirstReadOnlyWhileItLives) {
  const auto value_of_v = [] {
    std::string value;
    ReadRegistryText("HKEY_LOCAL_MACHINE", "K", "v", value);
    return value;
  };
  UseRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"1\"\n");
  EXPECT_EQ(value_of_v(), "1");
  UseRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"2\"\n");
  EXPECT_EQ(value_of_v(), "2");
  {
    RegistryReadOnce outer;
    EXPECT_EQ(value_of_v(), "2");
    {
      RegistryReadOnce inner;
      UseRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"3\"\n");
      EXPECT_EQ(value_of_v(), "2");
    }
    EXPECT_EQ(value_of_v(), "2");
    const std::string other = temp_.Path("other.reg");
    testsupport::WriteFileBytes(other, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"other\"\n");
    testsupport::ScopedEnv other_env{{{"ZUVA_REGISTRY", other}}};
    EXPECT_EQ(value_of_v(), "other");
  }
  EXPECT_EQ(value_of_v(), "3");
}

}  // namespace
}  // namespace platform
