// GetEntry: the text rules of the answer, and the built Dravo with the
// stand-in parts-data library (substitutes/ZuvaPartsData), whose trace
// (ZUVA_PARTSDATA_TRACE) shows which catalogues were tried and released.
#include "part_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "parts_request.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "testsupport/testsupport.h"

namespace {

// The parts-data library's file name on this platform.
const std::string kPartsDataFile = platform::SharedLibraryFileName("ZuvaPartsData.dll");

using testsupport::EnvMap;
using testsupport::RunResult;
using testsupport::Sandbox;

// ------------------------------------------------------------ text rules

TEST(PriceFormatTest, TurnsTheLibraryFieldIntoThePriceText) {
  const struct {
    const char* field;
    const char* price;
  } cases[] = {
      {"       12,50", "12.50"},
      {"7           ", "7.00"},
      {"           7", "7.00"},
      {"      123.40", "123.40"},
      {"   1.234,56 ", "1.234.56"},   // only the first comma turns into a point
      {"      1,5,0 ", "1.5,0"},
      {"12,50", "12.50"},              // a short field
      {"            ", ".00"},
      {"", ".00"},                     // an entry the library left out
      {"  9         99", "999.00"},    // the field's blanks go, what follows it stays
      {"12 50       ", "50.00"},       // the value is what follows the last blank
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPrice(c.field), c.price) << '"' << c.field << '"';
  EXPECT_EQ(FormatPrice("   12,5" + std::string(60, '0')), "12.5" + std::string(42, '0')) << "49 characters taken";
}

TEST(SparePartTextTest, CategoryGroupAndLanguage) {
  EXPECT_EQ(CategoryText(""), "VA");
  EXPECT_EQ(CategoryText("  "), "VA");
  EXPECT_EQ(CategoryText(" "), " ");
  EXPECT_EQ(CategoryText("TL"), "TL");
  EXPECT_EQ(GroupText("9 "), "9");
  EXPECT_EQ(GroupText("9 1"), "9");
  EXPECT_EQ(GroupText("91"), "91");
  EXPECT_EQ(GroupText("9"), "9");
  EXPECT_EQ(GroupText(""), "");
  const struct {
    const char* value;
    const char* code;
  } languages[] = {{"A", "hu"}, {"C", "zh"}, {"Deutsch", "de"}, {"d", "de"}, {"E", "en"}, {"F", "fr"},
                   {"H", "nl"}, {"I", "it"}, {"J", "ja"}, {"K", "da"}, {"N", "no"}, {"O", "pl"},
                   {"S", "es"}, {"T", "cs"}, {"W", "sv"}, {"B", "en"}, {"", "en"}, {"1", "en"}};
  for (const auto& l : languages) EXPECT_EQ(LanguageCode(l.value), l.code) << l.value;
}

// ------------------------------------------------------------ program tests

const char kReplyHeader[] = "Content-type: text/xml\r\n\r\n";

// Test documents are written with two blanks per level; the writer indents
// with one TAB per level and ends lines with LF.
std::string Xml(const std::string& indented) {
  std::string out;
  std::size_t start = 0;
  while (start <= indented.size()) {
    std::size_t end = indented.find('\n', start);
    if (end == std::string::npos) end = indented.size();
    std::size_t blanks = 0;
    while (start + blanks + 1 < end && indented.compare(start + blanks, 2, "  ") == 0) blanks += 2;
    if (!out.empty()) out += '\n';
    out += std::string(blanks / 2, '\t') + indented.substr(start + blanks, end - start - blanks);
    start = end + 1;
  }
  return out;
}

// The debug log is a text file: every line break is stored as CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string ExceptionReply(const std::string& idrefs, const std::string& code, const std::string& text) {
  return kReplyHeader + Xml(R"(<?xml version="1.0" encoding="utf-8"?>
  <MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">
    <EXCEPTION>
      <ERROR IDREFS=")" + idrefs + R"(">
        <CODE>)" + code + R"(</CODE>
        <TEXT>)" + text + R"(</TEXT>
      </ERROR>
    </EXCEPTION>
  </MESSAGE>)");
}

// The program's request reader sends a text without declaration or without
// MESSAGE/COMMAND/REQUEST to ZUV0999E before the handler sees it; the handler
// still answers such a document on its own, with its own codes.
TEST(GetEntryHandlerTest, AnswersADocumentWithoutItsElements) {
  const struct {
    const char* text;
    const char* idrefs;
    const char* code;
    const char* error;
  } cases[] = {
      {"<MESSAGE><COMMAND><REQUEST NAME=\"GetEntry\"/></COMMAND></MESSAGE>", "42", "ZUV0010E",
       "Error loading XML- Structure"},
      {"<?xml version=\"1.0\"?><OTHER/>", "0", "ZUV0012E", "Missing - TAG"},
      {"<?xml version=\"1.0\"?><MESSAGE><REQUEST/></MESSAGE>", "0", "ZUV0012E", "Missing COMMAND - TAG"},
      {"<?xml version=\"1.0\"?><MESSAGE><COMMAND><DATA/></COMMAND></MESSAGE>", "0", "ZUV0012E",
       "Missing REQUEST - TAG"},
  };
  for (const auto& c : cases) {
    std::FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    ZuvaCgi cgi(false, stdin, capture);
    InstallPartsService(cgi);
    XmlRequest request;
    request.document.Parse(c.text);
    PartsRequest params;
    params.id = "42";
    CheckPartEntries(request, params);
    std::fflush(capture);
    std::rewind(capture);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) out.append(buffer, n);
    std::fclose(capture);
    EXPECT_EQ(out, ExceptionReply(c.idrefs, c.code, c.error)) << c.text;
  }
  // Replies after this test go to standard output again, not to a closed file.
  static ZuvaCgi standard_output;
  InstallPartsService(standard_output);
}

// A GetEntry request; vehicle_lines and items are indented for their places
// (REQUEST children at four blanks, PART_INFO items at ten).
std::string GetEntryRequest(const std::string& vehicle_lines, const std::string& items) {
  return Xml(R"(<?xml version="1.0" encoding="utf-8"?>
  <MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">
    <COMMAND>
      <REQUEST NAME="GetEntry" DTD="PartsCatalog" VERSION="1.0" ID="42">
)" + vehicle_lines + R"(
        <DATA>
)" + items + R"(
        </DATA>
      </REQUEST>
    </COMMAND>
  </MESSAGE>)");
}

std::string VinParam(const std::string& vin) { return "        <PARAM NAME=\"VIN\" VALUE=\"" + vin + "\"></PARAM>"; }
std::string CatalogParam(const std::string& code) {
  return "        <PARAM NAME=\"CATALOG\" VALUE=\"" + code + "\"></PARAM>";
}
std::string QueryItem(const std::string& id, const std::string& number) {
  return "          <PART_INFO ID=\"" + id + "\" TYPE=\"QUERY\">\n" +
         "            <SEARCH_ITEM TYPE=\"PART_NUMBER\">" + number + "</SEARCH_ITEM>\n" +
         "          </PART_INFO>";
}

const char kVwVin[] = "WVWZZZ1JZ3W000001";
const char kSeatVin[] = "VSSZZZ6JZ9R000001";
const char kCatalogueFolder[] = "zuva/PROGRAM/R1/PROG1";
const char kKonfiguration[] =
    "[KONFIGURATION]\r\nwaehrung=EUR\r\nmwst_name=MwSt\r\nmwst_values=19\r\nlanguage=Deutsch\r\n";

const char kVwParts[] =
    "VEHICLES WVW WV2\r\n"
    "P|1J0698151|1J0698151A|Bremsbelagsatz|       12,50|61|ST|VA|1\r\n"
    "P|N0138492|N0138492|Schraube M8|7           |9 |ST||0\r\n"
    "P|N0138492|N0138493|Schraube M8 lang|           7|9 |ST|  |\r\n"
    "P|N0138492|N0138494|Schraube M10|      123.40|91|ST|TL|1\r\n"
    "B|698151|1J0698151B|Bremsbelag hinten|       80,00|61|ST|VA\r\n"
    "P|LATIN1|LATIN1|Sch\xFCssel|        1,00|1|ST|VA\r\n"
    "P|SHORT|SHORT1\r\n"
    "P|NOMATCH\r\n";  // a known number without spare parts

// A sandbox with four catalogue installations found through the registry,
// one per brand, each serving the VINs of one maker code.
class GetEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "InstallationPath", sandbox_.Path("zuva"));
    sandbox_.WriteFile("zuva/PROGRAM/Program.ini", "[RELEASE1]\r\nversion=R1\r\nrevisionMainNr=1\r\nrevisionNr=0\r\n");
    WriteCatalogue("VW", kKonfiguration, kVwParts);
    WriteCatalogue("AU", kKonfiguration, "VEHICLES WAU\r\nP|8E0698151|8E0698151|Bremsbelagsatz Audi|       40,00|61|ST|VA\r\n");
    WriteCatalogue("SE", kKonfiguration, "VEHICLES VSS\r\nP|5P0698151|5P0698151|Bremsbelagsatz Seat|       45,00|61|ST|VA\r\n");
    WriteCatalogue("SK", kKonfiguration, "VEHICLES TMB\r\n");
  }

  // zuva_<brand>.ini with the given settings, naming parts_<brand>.txt.
  void WriteCatalogue(const std::string& brand, const std::string& settings, const std::string& parts) {
    const std::string folder = std::string(kCatalogueFolder) + "/";
    sandbox_.WriteFile(folder + "zuva_" + brand + ".ini", settings + "[PARTSDATA]\r\nDataFile=parts_" + brand + ".txt\r\n");
    sandbox_.WriteFile(folder + "parts_" + brand + ".txt", parts);
  }

  EnvMap TraceEnv() const { return {{"ZUVA_PARTSDATA_TRACE", sandbox_.Path("trace.txt")}}; }

  RunResult Run(const std::string& body) { return testsupport::RunCgi(sandbox_, "Dravo", body, TraceEnv()); }

  // Runs a copy of Dravo from <sandbox>/bin, beside the given library (none
  // when empty), so that the library lookup finds that one first.
  RunResult RunBeside(const std::string& library, const std::string& body) {
    namespace fs = std::filesystem;
    fs::create_directories(sandbox_.Path("bin"));
    fs::copy_file(testsupport::ProgramPath("Dravo"), sandbox_.Path("bin/" + platform::ExecutableFileName("Dravo")), fs::copy_options::overwrite_existing);
    if (!library.empty()) {
      fs::copy_file(library, sandbox_.Path("bin/" + kPartsDataFile), fs::copy_options::overwrite_existing);
    }
    EnvMap env = sandbox_.Environment();
    env.merge(EnvMap{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/xml"},
                     {"CONTENT_LENGTH", std::to_string(body.size())}});
    env.merge(TraceEnv());
    testsupport::RunOptions options;
    options.workingDir = sandbox_.root();
    return testsupport::RunProgram(sandbox_.Path("bin/" + platform::ExecutableFileName("Dravo")), env, body, options);
  }

  std::string Trace() const { return sandbox_.ReadFile("trace.txt"); }

  Sandbox sandbox_;
};

TEST_F(GetEntryTest, TriesTheBrandsInOrderUntilOneServesTheVehicle) {
  const RunResult result = Run(GetEntryRequest(VinParam(kSeatVin), QueryItem("1", "5P0698151")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(Trace(),
            "load\nInitDataBase zuva_VW.ini\nGetEpisType zuva_VW.ini VSSZZZ6JZ9R000001 0\nunload\n"
            "load\nInitDataBase zuva_AU.ini\nGetEpisType zuva_AU.ini VSSZZZ6JZ9R000001 0\nunload\n"
            "load\nInitDataBase zuva_SE.ini\nGetEpisType zuva_SE.ini VSSZZZ6JZ9R000001 0\n"
            "GetTnrInfo |5P0698151\nunload\n");
  EXPECT_NE(result.out.find("<PART_INFO ID=\"1\" TYPE=\"fixed\">"), std::string::npos) << result;
  EXPECT_NE(result.out.find("<SPAREPART_NO>5P0698151</SPAREPART_NO>"), std::string::npos) << result;
}

TEST_F(GetEntryTest, TheLastBrandIsTheLastAttempt) {
  const RunResult result = Run(GetEntryRequest(VinParam("TMBZZZ1Z0A0000001"), QueryItem("1", "X")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_NE(Trace().find("GetEpisType zuva_SK.ini TMBZZZ1Z0A0000001 1\nGetTnrInfo |X\nunload\n"), std::string::npos)
      << Trace();
  EXPECT_NE(result.out.find("<PART_INFO ID=\"1\" TYPE=\"unknown\">"), std::string::npos) << result;
}

TEST_F(GetEntryTest, ANamedCatalogueIsTheOnlyAttempt) {
  const RunResult result =
      Run(GetEntryRequest(VinParam("WAUZZZ8E02A000003") + "\n" + CatalogParam("audi"), QueryItem("1", "8E0698151")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(Trace(),
            "load\nInitDataBase zuva_AU.ini\nGetEpisType zuva_AU.ini WAUZZZ8E02A000003 1\nGetTnrInfo |8E0698151\nunload\n");
  EXPECT_NE(result.out.find("<SPAREPART_NO>8E0698151</SPAREPART_NO>"), std::string::npos) << result;
}

TEST_F(GetEntryTest, ANamedCatalogueThatDoesNotServeTheVehicleAnswersUnknown) {
  const RunResult result = Run(GetEntryRequest(VinParam(kSeatVin) + "\n" + CatalogParam("VW"),
                                               QueryItem("1", "1J0698151") + "\n" + QueryItem("2", "N0138492")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(Trace(), "load\nInitDataBase zuva_VW.ini\nGetEpisType zuva_VW.ini VSSZZZ6JZ9R000001 1\nunload\n");
  EXPECT_NE(result.out.find("<PART_INFO ID=\"1\" TYPE=\"unknown\">"), std::string::npos) << result;
  EXPECT_NE(result.out.find("<PART_INFO ID=\"2\" TYPE=\"unknown\">"), std::string::npos) << result;
}

TEST_F(GetEntryTest, FallsBackToTheCataloguePathOfTheSettingsFile) {
  sandbox_.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA");
  sandbox_.WriteFile("settings/DravoInfo.ini",
                     "[Settings]\r\nSEAT=" + sandbox_.Path(kCatalogueFolder) + "/zuva_SE.ini\r\n");
  const RunResult result = Run(GetEntryRequest(VinParam(kSeatVin), QueryItem("1", "5P0698151")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(Trace(), "load\nInitDataBase zuva_SE.ini\nGetEpisType zuva_SE.ini VSSZZZ6JZ9R000001 0\n"
                     "GetTnrInfo |5P0698151\nunload\n")
      << "brands without a catalogue are skipped";
}

TEST_F(GetEntryTest, NoCatalogueAtAllAnswersEveryItemUnknown) {
  sandbox_.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA");
  const RunResult result = Run(GetEntryRequest(VinParam(kVwVin), QueryItem("1", "1J0698151")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(Trace(), "");
  EXPECT_NE(result.out.find("<PART_INFO ID=\"1\" TYPE=\"unknown\">"), std::string::npos) << result;
}

TEST_F(GetEntryTest, ACatalogueWhoseDataCannotBeOpenedServesNoVehicle) {
  WriteCatalogue("VW", kKonfiguration, "no parts data here\r\n");
  const RunResult result =
      Run(GetEntryRequest(VinParam(kVwVin) + "\n" + CatalogParam("VW"), QueryItem("1", "1J0698151")));
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(Trace(), "load\nInitDataBase zuva_VW.ini\nunload\n");
  EXPECT_NE(result.out.find("<PART_INFO ID=\"1\" TYPE=\"unknown\">"), std::string::npos) << result;
}

TEST_F(GetEntryTest, CatalogueCodesWithoutACatalogueSettingsFile) {
  sandbox_.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA");
  for (const char* code : {"PORSCHE", "VW", "BMW", "AUDIAUDIAUDI"}) {
    const RunResult result = Run(GetEntryRequest(VinParam(kVwVin) + "\n" + CatalogParam(code), QueryItem("1", "X")));
    EXPECT_EQ(result.out, ExceptionReply("0", "ZUV0101E", "error reading INI : Inifile")) << code;
  }
  EXPECT_EQ(Trace(), "") << "the library is not loaded";
}

TEST_F(GetEntryTest, PorscheIsNoCatalogueOfThisServiceEvenWhenInstalled) {
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\OLMA", "InstallationPath", sandbox_.Path("zuva"));
  WriteCatalogue("PO", kKonfiguration, "VEHICLES WP0\r\n");
  const RunResult result =
      Run(GetEntryRequest(VinParam("WP0ZZZ99Z5S000001") + "\n" + CatalogParam("PORSCHE"), QueryItem("1", "X")));
  EXPECT_EQ(result.out, ExceptionReply("0", "ZUV0101E", "error reading INI : Inifile"));
}

TEST_F(GetEntryTest, MissingLibraryOrFunctionEndsTheRequest) {
  const std::string variants = testsupport::BuildDir() + "/tests/ZuvaPartsData/without_";
  const struct {
    std::string library;
    const char* code;
    const char* text;
  } cases[] = {
      {"", "ZUV0011E", "Could not load : ZuvaPartsData.dll"},
      {variants + "InitDataBase/" + kPartsDataFile, "ZUV0013E", "Could not load :InitDataBase"},
      {variants + "GetEpisType/" + kPartsDataFile, "ZUV0013E", "Could not load :GetEpisType"},
      {variants + "GetTnrInfo/" + kPartsDataFile, "ZUV0013E", "Could not load :GetTnrInfo"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox_.Path("bin/" + kPartsDataFile));
    std::filesystem::remove(sandbox_.Path("trace.txt"));
    const RunResult result = RunBeside(c.library, GetEntryRequest(VinParam(kSeatVin), QueryItem("1", "X")));
    EXPECT_EQ(result.out, ExceptionReply("0", c.code, c.text)) << result;
    EXPECT_EQ(Trace(), c.library.empty() ? "" : "load\nunload\n") << "no further brand is tried after " << c.text;
  }
}

TEST_F(GetEntryTest, MissingCatalogueValuesEndTheRequest) {
  const struct {
    const char* settings;
    const char* text;
  } cases[] = {
      {"[KONFIGURATION]\r\nmwst_name=MwSt\r\nmwst_values=19\r\n", "error reading INI : waehrung"},
      {"[KONFIGURATION]\r\nwaehrung=EUR\r\nmwst_name=\r\nmwst_values=19\r\n", "error reading INI : mwst_name"},
      {"[KONFIGURATION]\r\nwaehrung=EUR\r\nmwst_name=MwSt\r\n", "error reading INI : mwst_values"},
      {"[KONFIGURATION]\r\nwaehrung=%UNDEFINED%\r\nmwst_name=MwSt\r\nmwst_values=19\r\n", "error reading INI : waehrung"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox_.Path("trace.txt"));
    WriteCatalogue("VW", c.settings, kVwParts);
    const RunResult result = Run(GetEntryRequest(VinParam(kVwVin), QueryItem("1", "1J0698151")));
    EXPECT_EQ(result.out, ExceptionReply("0", "ZUV0101E", c.text)) << result;
    EXPECT_EQ(Trace(), "load\nunload\n") << c.text;
  }
}

TEST_F(GetEntryTest, RequestWithoutDataElement) {
  const std::string request = Xml(R"(<?xml version="1.0" encoding="utf-8"?>
  <MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">
    <COMMAND>
      <REQUEST NAME="GetEntry" DTD="PartsCatalog" VERSION="1.0" ID="42">
        <PARAM NAME="VIN" VALUE="WVWZZZ1JZ3W000001"></PARAM>
      </REQUEST>
    </COMMAND>
  </MESSAGE>)");
  EXPECT_EQ(Run(request).out, ExceptionReply("0", "ZUV0012E", "Missing DATA - TAG"));
  EXPECT_EQ(Trace(), "");
}

TEST_F(GetEntryTest, AnswersEachKindOfItemInTheRequestDocument) {
  const std::string request = GetEntryRequest(VinParam(kVwVin) + "\n" + R"(        <VEHICLE_REF>WVW</VEHICLE_REF>)",
                                              R"(          <PART_INFO ID="1" TYPE="QUERY">
            <SEARCH_ITEM TYPE="PART_NUMBER">1J0698151</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="2" TYPE="query">
            <SEARCH_ITEM TYPE="PART_NUMBER">N0138492</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="3" TYPE="QUERY">
            <SEARCH_ITEM TYPE="BASE_NUMBER">  698151</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="4" TYPE="QUERY">item text
            <SEARCH_ITEM TYPE="PART_NUMBER">0000000</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="5" TYPE="INFO">
            <SEARCH_ITEM TYPE="PART_NUMBER">1J0698151</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="6" TYPE="QUERY">kept</PART_INFO>
          <PART_INFO ID="7" TYPE="QUERY">
            <SEARCH_ITEM TYPE="CATALOGUE_NO">1J0698151</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="8" TYPE="QUERY">
            <SEARCH_ITEM TYPE="PART_NUMBER">NOMATCH</SEARCH_ITEM>
          </PART_INFO>
          <OTHER>stays</OTHER>)");
  const RunResult result = Run(request);
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.out, kReplyHeader + Xml(R"(<?xml version="1.0" encoding="utf-8"?>
  <MESSAGE DTD="XMLMSG" VERSION="1.0.0.0">
    <RESULT>
      <RESPONSE NAME="GetEntry" DTD="PartsCatalog" VERSION="1.0" ID="42">
        <PARAM NAME="VIN" VALUE="WVWZZZ1JZ3W000001"></PARAM>
        <VEHICLE_REF>WVW</VEHICLE_REF>
        <DATA>
          <PART_INFO ID="1" TYPE="fixed">
            <SEARCH_ITEM TYPE="PART_NUMBER">1J0698151</SEARCH_ITEM>
            <SPAREPART SID="1J0698151">
              <SPAREPART_NO>1J0698151A</SPAREPART_NO>
              <INVOICE_TEXT LANG="de">Bremsbelagsatz</INVOICE_TEXT>
              <STOCKS TYPE="ORDER" UNIT="USAGE">ST</STOCKS>
              <PRICE CURRENCY="EUR" TYPE="NET">12.50</PRICE>
              <SPAREPART_CATEGORY>VA</SPAREPART_CATEGORY>
              <SPAREPART_GROUP>61</SPAREPART_GROUP>
              <TAXCODE RATE="19">MwSt</TAXCODE>
              <NOTE TYPE="remark"></NOTE>
            </SPAREPART>
          </PART_INFO>
          <PART_INFO ID="2" TYPE="ambiguous">
            <SEARCH_ITEM TYPE="PART_NUMBER">N0138492</SEARCH_ITEM>
            <SPAREPART SID="N0138492">
              <SPAREPART_NO>N0138492</SPAREPART_NO>
              <INVOICE_TEXT LANG="de">Schraube M8</INVOICE_TEXT>
              <STOCKS TYPE="ORDER" UNIT="USAGE">ST</STOCKS>
              <PRICE CURRENCY="EUR" TYPE="NET">7.00</PRICE>
              <SPAREPART_CATEGORY>VA</SPAREPART_CATEGORY>
              <SPAREPART_GROUP>9</SPAREPART_GROUP>
              <TAXCODE RATE="19">MwSt</TAXCODE>
            </SPAREPART>
            <SPAREPART SID="N0138492">
              <SPAREPART_NO>N0138493</SPAREPART_NO>
              <INVOICE_TEXT LANG="de">Schraube M8 lang</INVOICE_TEXT>
              <STOCKS TYPE="ORDER" UNIT="USAGE">ST</STOCKS>
              <PRICE CURRENCY="EUR" TYPE="NET">7.00</PRICE>
              <SPAREPART_CATEGORY>VA</SPAREPART_CATEGORY>
              <SPAREPART_GROUP>9</SPAREPART_GROUP>
              <TAXCODE RATE="19">MwSt</TAXCODE>
            </SPAREPART>
            <SPAREPART SID="N0138492">
              <SPAREPART_NO>N0138494</SPAREPART_NO>
              <INVOICE_TEXT LANG="de">Schraube M10</INVOICE_TEXT>
              <STOCKS TYPE="ORDER" UNIT="USAGE">ST</STOCKS>
              <PRICE CURRENCY="EUR" TYPE="NET">123.40</PRICE>
              <SPAREPART_CATEGORY>TL</SPAREPART_CATEGORY>
              <SPAREPART_GROUP>91</SPAREPART_GROUP>
              <TAXCODE RATE="19">MwSt</TAXCODE>
              <NOTE TYPE="remark"></NOTE>
            </SPAREPART>
          </PART_INFO>
          <PART_INFO ID="3" TYPE="fixed">
            <SEARCH_ITEM TYPE="BASE_NUMBER">  698151</SEARCH_ITEM>
            <SPAREPART SID="  698151">
              <SPAREPART_NO>1J0698151B</SPAREPART_NO>
              <INVOICE_TEXT LANG="de">Bremsbelag hinten</INVOICE_TEXT>
              <STOCKS TYPE="ORDER" UNIT="USAGE">ST</STOCKS>
              <PRICE CURRENCY="EUR" TYPE="NET">80.00</PRICE>
              <SPAREPART_CATEGORY>VA</SPAREPART_CATEGORY>
              <SPAREPART_GROUP>61</SPAREPART_GROUP>
              <TAXCODE RATE="19">MwSt</TAXCODE>
            </SPAREPART>
          </PART_INFO>
          <PART_INFO ID="4" TYPE="unknown">
            <SEARCH_ITEM TYPE="PART_NUMBER">0000000</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="5" TYPE="INFO">
            <SEARCH_ITEM TYPE="PART_NUMBER">1J0698151</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="6" TYPE="QUERY">kept</PART_INFO>
          <PART_INFO ID="7" TYPE="unknown">
            <SEARCH_ITEM TYPE="CATALOGUE_NO">1J0698151</SEARCH_ITEM>
          </PART_INFO>
          <PART_INFO ID="8" TYPE="unknown">
            <SEARCH_ITEM TYPE="PART_NUMBER">NOMATCH</SEARCH_ITEM>
          </PART_INFO>
          <OTHER>stays</OTHER>
        </DATA>
      </RESPONSE>
    </RESULT>
  </MESSAGE>)"));
  EXPECT_EQ(Trace(),
            "load\nInitDataBase zuva_VW.ini\nGetEpisType zuva_VW.ini WVWZZZ1JZ3W000001 0\n"
            "GetTnrInfo |1J0698151\nGetTnrInfo |N0138492\nGetTnrInfo 698151|\nGetTnrInfo |0000000\n"
            "GetTnrInfo |\nGetTnrInfo |NOMATCH\nunload\n");
}

TEST_F(GetEntryTest, TakesTheVinFromTheParamThenVehicleRefThenVehicle) {
  const struct {
    std::string vehicleLines;
    const char* vin;
  } cases[] = {
      {VinParam("WVW0000000000PARAM") + "\n        <VEHICLE_REF>WVW000000000000REF</VEHICLE_REF>", "WVW0000000000PARA"},
      {VinParam("") + "\n        <VEHICLE_REF>WVW000000000000REF</VEHICLE_REF>\n"
                      "        <VEHICLE>\n          <VIN>WVW0000000000VIN</VIN>\n        </VEHICLE>",
       "WVW000000000000RE"},
      {"        <VEHICLE>\n          <VIN>WVW0000000000VIN</VIN>\n        </VEHICLE>", "WVW0000000000VIN"},
      {"        <VEHICLE_REF></VEHICLE_REF>\n        <VEHICLE>\n          <VIN>WVW0000000000VIN</VIN>\n"
       "        </VEHICLE>",
       ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox_.Path("trace.txt"));
    Run(GetEntryRequest(c.vehicleLines + "\n" + CatalogParam("VW"), QueryItem("1", "X")));
    EXPECT_NE(Trace().find(std::string("GetEpisType zuva_VW.ini ") + c.vin + " 1\n"), std::string::npos)
        << c.vehicleLines << "\n" << Trace();
  }
}

TEST_F(GetEntryTest, SendsTheReplyInUtf8) {
  const RunResult result = Run(GetEntryRequest(VinParam(kVwVin), QueryItem("1", "LATIN1")));
  EXPECT_NE(result.out.find("<INVOICE_TEXT LANG=\"de\">Sch\xC3\xBCssel</INVOICE_TEXT>"), std::string::npos)
      << result;
}

TEST_F(GetEntryTest, ListsShorterThanThePartNumbersGiveEmptyTexts) {
  const RunResult result = Run(GetEntryRequest(VinParam(kVwVin), QueryItem("1", "SHORT")));
  EXPECT_NE(result.out.find(Xml(R"(            <SPAREPART SID="SHORT">
              <SPAREPART_NO>SHORT1</SPAREPART_NO>
              <INVOICE_TEXT LANG="de"></INVOICE_TEXT>
              <STOCKS TYPE="ORDER" UNIT="USAGE"></STOCKS>
              <PRICE CURRENCY="EUR" TYPE="NET">.00</PRICE>
              <SPAREPART_CATEGORY>VA</SPAREPART_CATEGORY>
              <SPAREPART_GROUP></SPAREPART_GROUP>
              <TAXCODE RATE="19">MwSt</TAXCODE>
            </SPAREPART>)")),
            std::string::npos)
      << result;
}

TEST_F(GetEntryTest, ValuesAreCutAtTheirCapacityAndEscapedInAttributes) {
  WriteCatalogue("VW",
                 "[KONFIGURATION]\r\nwaehrung=EUR&\"CENT\"-and-more-text\r\nmwst_name=MwSt\r\nmwst_values=19\r\n",
                 std::string(kVwParts) + "P|A&B<7>|A&B<7>|Text|        1,00|1|ST|VA\r\n");
  const std::string long_id(80, '9');
  const RunResult result = Run(GetEntryRequest(
      VinParam(kVwVin),
      "          <PART_INFO ID=\"" + long_id + "\" TYPE=\"QUERY\">\n"
      "            <SEARCH_ITEM TYPE=\"PART_NUMBER\">A&amp;B&lt;7&gt;</SEARCH_ITEM>\n"
      "          </PART_INFO>"));
  EXPECT_NE(result.out.find("<PART_INFO ID=\"" + std::string(76, '9') + "\" TYPE=\"fixed\">"), std::string::npos)
      << result;
  EXPECT_NE(result.out.find("<SPAREPART SID=\"A&amp;B&lt;7&gt;\">"), std::string::npos) << result;
  EXPECT_NE(result.out.find("<SPAREPART_NO>A&amp;B&lt;7&gt;</SPAREPART_NO>"), std::string::npos) << result;
  EXPECT_NE(result.out.find("<PRICE CURRENCY=\"EUR&amp;&quot;CENT&quot;-and-more\" TYPE=\"NET\">"), std::string::npos)
      << "currency cut at 19 characters, then escaped\n" << result;
}

TEST_F(GetEntryTest, TheVatRateComesFromTheUserSettingsFileFirst) {
  sandbox_.WriteFile("user/rate.ini", "[KONFIGURATION]\r\nmwst_values=7\r\n");
  sandbox_.WriteFile("user/norate.ini", "[KONFIGURATION]\r\nwaehrung=USD\r\n");
  const std::string user = sandbox_.Path("user") + "/";
  const struct {
    std::string variables;
    const char* rate;
  } cases[] = {
      {"INI_PATH=" + user + "\r\nINIUSER=rate.ini\r\n", "7"},
      {"INI_PATH=" + user + "\r\nINIUSER=norate.ini\r\n", "19"},  // falls back to the catalogue's rate
      {"INIUSER=" + user + "rate.ini\r\n", "19"},                     // both values are needed
      {"INI_PATH=" + user + "rate.ini\r\n", "19"},
  };
  for (const auto& c : cases) {
    WriteCatalogue("VW", std::string(kKonfiguration) + "[VARIABLE]\r\n" + c.variables, kVwParts);
    const RunResult result = Run(GetEntryRequest(VinParam(kVwVin), QueryItem("1", "1J0698151")));
    EXPECT_NE(result.out.find(std::string("<TAXCODE RATE=\"") + c.rate + "\">MwSt</TAXCODE>"), std::string::npos)
        << c.variables << "\n" << result;
    EXPECT_NE(result.out.find("<PRICE CURRENCY=\"EUR\" TYPE=\"NET\">"), std::string::npos)
        << "the currency comes from the catalogue settings file only\n" << result;
  }
}

TEST_F(GetEntryTest, DebugLogAndTheUserSettingsFile) {
  sandbox_.WriteFile("settings/DravoInfo.ini", "[Settings]\r\nDebug=1\r\n");
  sandbox_.WriteFile("user/user.ini", "[KONFIGURATION]\r\nmwst_values=7\r\n");
  WriteCatalogue("VW",
                 std::string(kKonfiguration) + "[VARIABLE]\r\nINI_PATH=" + sandbox_.Path("user") +
                     "/\r\nINIUSER=user.ini\r\n",
                 kVwParts);
  const std::string request =
      GetEntryRequest(VinParam(kVwVin) + "\n" + CatalogParam("VW"),
                      "          <PART_INFO ID=\"1\" TYPE=\"QUERY\">\n"
                      "            <SEARCH_ITEM TYPE=\"BASE_NUMBER\">698151</SEARCH_ITEM>\n"
                      "          </PART_INFO>");
  const RunResult result = Run(request);
  ASSERT_EQ(result.exitCode, 0) << result;
  EXPECT_NE(result.out.find("<TAXCODE RATE=\"7\">MwSt</TAXCODE>"), std::string::npos) << result;
  const std::string reply = result.out.substr(std::string(kReplyHeader).size());
  EXPECT_EQ(sandbox_.ReadFile("settings/DravoInfo.dbg"),
            "***********************START Request***********************\r\n" + WithCrLf(request) +
                "\r\n***********************END Request***********************\r\n" + sandbox_.Path("user") +
                "/user.ini\r\nZuvaPartsData: opened " + sandbox_.Path(kCatalogueFolder) +
                "/parts_VW.txt\r\n698151\r\nTeilenummer gefunden\r\n"
                "***********************START Response***********************\r\n" +
                WithCrLf(reply) + "\r\n***********************END Response***********************\r\n");
}

}  // namespace
