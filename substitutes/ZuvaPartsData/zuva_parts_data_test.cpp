#include "zuva_parts_data.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zpd_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct TextList : ZuvaTextList {
  TextList() : ZuvaTextList{&Add} {}
  static void Add(ZuvaTextList* self, const char* text) { static_cast<TextList*>(self)->texts.push_back(text); }
  std::vector<std::string> texts;
};

struct Lookup {
  TextList partNumbers, invoiceTexts, prices, groups, stocks, categories, remarks;
  int result = 0;
};

const char kCatalogueData[] =
    "# demo catalogue\r\n"
    "VEHICLES WVW WV2\r\n"
    "P|1J0698151|1J0698151A|Bremsbelagsatz|       12,50|61|ST|VA|1\r\n"
    "P|N0138492|N0138492|Schraube M8|        0,85|9 |ST|  |0\r\n"
    "P|N0138492|N0138493|Schraube M8 lang|        0,95|9 |ST||\r\n"
    "P|N0138492|N0138494|Schraube M10|        1,10|9 |ST|TL\r\n"
    "B|698151|1J0698151A|Bremsbelagsatz|       12,50|61|ST|VA\r\n"
    "P|000000000\r\n"
    "P|SHORT|SHORT1|nur Text\r\n";

class PartsDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("parts.txt", kCatalogueData);
    ini_ = folder_.Write("zuva_VW.ini", "[KONFIGURATION]\r\nwaehrung=EUR\r\n[PartsData]\r\n dataFILE = \"parts.txt\" \r\n");
    std::memset(vehicle_, 0, sizeof vehicle_);
  }

  void Identify(const char* vin) {
    ASSERT_EQ(InitDataBase(ini_.c_str(), 0, ""), 1);
    std::strcpy(vehicle_, vin);
    ASSERT_EQ(GetEpisType(vehicle_, ini_.c_str(), 0), 1);
  }

  Lookup Find(const char* base_number, const char* part_number) {
    Lookup l;
    l.result = GetTnrInfo(vehicle_, base_number, part_number, &l.partNumbers, &l.invoiceTexts, &l.prices,
                          &l.groups, &l.stocks, &l.categories, &l.remarks, ini_.c_str());
    return l;
  }

  TempFolder folder_;
  std::string ini_;
  char vehicle_[ZUVA_VEHICLE_BUFFER_SIZE];
};

TEST_F(PartsDataTest, ServesTheVehiclesOfItsPrefixes) {
  ASSERT_EQ(InitDataBase(ini_.c_str(), 0, ""), 1);
  const struct {
    const char* vin;
    int served;
  } cases[] = {{"WVWZZZ1JZ3W000001", 1}, {"WV2ZZZ7HZ8H000002", 1}, {"WAUZZZ8E02A000003", 0}, {"WV", 0}, {"", 0}};
  for (const auto& c : cases) {
    std::memset(vehicle_, 0, sizeof vehicle_);
    std::strcpy(vehicle_, c.vin);
    EXPECT_EQ(GetEpisType(vehicle_, ini_.c_str(), 1), c.served) << c.vin;
    EXPECT_STREQ(vehicle_, c.vin) << "the VIN stays";
  }
}

TEST_F(PartsDataTest, AnswersEveryMatchWithItsFieldsAsWritten) {
  Identify("WVWZZZ1JZ3W000001");
  const Lookup l = Find("", "N0138492");
  EXPECT_EQ(l.result, 1);
  EXPECT_EQ(l.partNumbers.texts, (std::vector<std::string>{"N0138492", "N0138493", "N0138494"}));
  EXPECT_EQ(l.invoiceTexts.texts, (std::vector<std::string>{"Schraube M8", "Schraube M8 lang", "Schraube M10"}));
  EXPECT_EQ(l.prices.texts, (std::vector<std::string>{"        0,85", "        0,95", "        1,10"}));
  EXPECT_EQ(l.groups.texts, (std::vector<std::string>{"9 ", "9 ", "9 "}));
  EXPECT_EQ(l.stocks.texts, (std::vector<std::string>{"ST", "ST", "ST"}));
  EXPECT_EQ(l.categories.texts, (std::vector<std::string>{"  ", "", "TL"}));
  EXPECT_EQ(l.remarks.texts, (std::vector<std::string>{"0", ""})) << "a record without remark adds none";
}

TEST_F(PartsDataTest, LooksUpBaseNumbersOnlyAmongBaseRecords) {
  Identify("WVWZZZ1JZ3W000001");
  EXPECT_EQ(Find("698151", "").partNumbers.texts, std::vector<std::string>{"1J0698151A"});
  EXPECT_EQ(Find("1J0698151", "").result, 0);
  EXPECT_EQ(Find("", "698151").result, 0);
  EXPECT_EQ(Find("", "").result, 0) << "nothing to look up";
}

TEST_F(PartsDataTest, ShortRecordsLeaveListsShort) {
  Identify("WVWZZZ1JZ3W000001");
  const Lookup none = Find("", "000000000");
  EXPECT_EQ(none.result, 1);
  EXPECT_TRUE(none.partNumbers.texts.empty());
  const Lookup text_only = Find("", "SHORT");
  EXPECT_EQ(text_only.partNumbers.texts, std::vector<std::string>{"SHORT1"});
  EXPECT_EQ(text_only.invoiceTexts.texts, std::vector<std::string>{"nur Text"});
  EXPECT_TRUE(text_only.prices.texts.empty());
}

TEST_F(PartsDataTest, AnswersOnlyForAnIdentifiedVehicleOfTheOpenCatalogue) {
  ASSERT_EQ(InitDataBase(ini_.c_str(), 0, ""), 1);
  std::strcpy(vehicle_, "WVWZZZ1JZ3W000001");
  EXPECT_EQ(Find("", "1J0698151").result, 0) << "GetEpisType has not seen this buffer";

  Identify("WVWZZZ1JZ3W000001");
  const std::string other_ini = folder_.Write("zuva_AU.ini", "[PARTSDATA]\r\nDataFile=parts.txt\r\n");
  Lookup l;
  EXPECT_EQ(GetTnrInfo(vehicle_, "", "1J0698151", &l.partNumbers, &l.invoiceTexts, &l.prices, &l.groups,
                       &l.stocks, &l.categories, &l.remarks, other_ini.c_str()),
            0);
  EXPECT_EQ(GetEpisType(vehicle_, other_ini.c_str(), 0), 0);
}

TEST_F(PartsDataTest, FailsToOpenACatalogueWithoutUsableData) {
  const struct {
    const char* ini;
    const char* data;
  } cases[] = {
      {"[KONFIGURATION]\r\nwaehrung=EUR\r\n", "VEHICLES WVW\r\n"},
      {"[PARTSDATA]\r\nDataFile=missing.txt\r\n", nullptr},
      {"[PARTSDATA]\r\nDataFile=bad.txt\r\n", "VEHICLES WVW\r\nX|1|2\r\n"},
      {"[PARTSDATA]\r\nDataFile=bad.txt\r\n", "P||N1\r\n"},
  };
  for (const auto& c : cases) {
    if (c.data != nullptr) folder_.Write("bad.txt", c.data);
    const std::string ini = folder_.Write("broken.ini", c.ini);
    EXPECT_EQ(InitDataBase(ini.c_str(), 0, ""), 0) << c.ini;
    std::strcpy(vehicle_, "WVWZZZ1JZ3W000001");
    EXPECT_EQ(GetEpisType(vehicle_, ini.c_str(), 1), 0) << "a failed open leaves no catalogue open";
  }
}

TEST_F(PartsDataTest, FindsAnAbsoluteDataFile) {
  const std::string ini = folder_.Write("abs.ini", "[PARTSDATA]\r\nDataFile=" + folder_.path() + "/parts.txt\r\n");
  EXPECT_EQ(InitDataBase(ini.c_str(), 0, ""), 1);
}

TEST_F(PartsDataTest, WritesToTheDebugFileOnlyWhenAsked) {
  const std::string debug_file = folder_.path() + "/debug.log";
  ASSERT_EQ(InitDataBase(ini_.c_str(), 0, debug_file.c_str()), 1);
  EXPECT_FALSE(fs::exists(debug_file));
  ASSERT_EQ(InitDataBase(ini_.c_str(), 1, debug_file.c_str()), 1);
  EXPECT_EQ(folder_.Read("debug.log"), "ZuvaPartsData: opened " + folder_.path() + "/parts.txt\r\n");
}

std::string VariantLibrary(const std::string& function) {
  return std::string(std::getenv("ZUVA_BUILD_DIR")) + "/tests/ZuvaPartsData/without_" + function +
         "/libZuvaPartsData.so";
}

TEST(PartsDataVariants, EachVariantLacksExactlyItsFunction) {
  const char* functions[] = {"InitDataBase", "GetEpisType", "GetTnrInfo"};
  for (const char* left_out : functions) {
    void* library = dlopen(VariantLibrary(left_out).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* function : functions) {
      EXPECT_EQ(dlsym(library, function) == nullptr, std::strcmp(function, left_out) == 0)
          << function << " in the variant without " << left_out;
    }
    dlclose(library);
  }
}

TEST(PartsDataVariants, TracesLoadingCallsAndRelease) {
  TempFolder folder;
  const std::string trace = folder.path() + "/trace.txt";
  const std::string ini = folder.Write("zuva_SE.ini", "[PARTSDATA]\r\nDataFile=parts.txt\r\n");
  folder.Write("parts.txt", "VEHICLES VSS\r\n");
  setenv("ZUVA_PARTSDATA_TRACE", trace.c_str(), 1);
  void* library = dlopen(VariantLibrary("GetTnrInfo").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = reinterpret_cast<InitDataBaseFunction>(dlsym(library, "InitDataBase"));
  auto identify = reinterpret_cast<GetEpisTypeFunction>(dlsym(library, "GetEpisType"));
  char vehicle[ZUVA_VEHICLE_BUFFER_SIZE] = "VSSZZZ6JZ9R000001";
  EXPECT_EQ(init(ini.c_str(), 0, ""), 1);
  EXPECT_EQ(identify(vehicle, ini.c_str(), 1), 1);
  dlclose(library);
  unsetenv("ZUVA_PARTSDATA_TRACE");
  EXPECT_EQ(folder.Read("trace.txt"),
            "load\nInitDataBase zuva_SE.ini\nGetEpisType zuva_SE.ini VSSZZZ6JZ9R000001 1\nunload\n");
}

}  // namespace
