// Brisko run as the web server runs it, from a program folder of its own that
// holds Nudra and the recording import library: whole replies, the stored
// request, the order document, the hand-over and the notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/process.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::EnvMap;
using testsupport::RunResult;

const std::string kHeader = "Content-type: text/xml\r\n\r\n";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string kArrivalText = "Neuer Materialschein eingetroffen\n";

std::string Exception(const std::string& idrefs, const std::string& code, const std::string& text) {
  return kHeader + kDeclaration + "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS=\"" +
         idrefs + "\">\n\t\t\t\t<CODE>" + code + "</CODE>\n\t\t\t\t<TEXT>" + text +
         "</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>";
}

std::string UpdateOrderReply(const std::string& version, const std::string& id, const std::string& order_no) {
  return kHeader + kDeclaration +
         "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">\n\t\t<RESULT>\n\t\t\t<RESPONSE NAME=\"UpdateOrder\" "
         "DTD=\"OrderServiceParts\" VERSION=\"" + version + "\" ID=\"" + id +
         "\">\n\t\t\t\t<DATA>\n\t\t\t\t\t<ORDER_NO>" + order_no +
         "</ORDER_NO>\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>";
}

std::string UpdateOrderError(const std::string& id) {
  return kHeader + kDeclaration +
         "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS=\"" + id +
         "\" LEVEL=\"Error\">\n\t\t\t\t<CODE SRC=\"ZUVA\">ZUV1011EW</CODE>\n\t\t\t\t<TEXT LANG=\"de\">Fehler bei der "
         "Bearbeitung</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>";
}

std::string Request(const std::string& attributes, const std::string& content = "") {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">\n<COMMAND>\n"
         "<REQUEST" + attributes + ">" + content + "</REQUEST>\n</COMMAND>\n</MESSAGE>\n";
}

// An UpdateOrder as the backbone delivers it; vehicle_ref "-" leaves the
// VEHICLE_REF element out.
std::string UpdateOrderRequest(const std::string& vehicle_ref, const std::string& order_no = "4711",
                               const std::string& country_param = "COUNTRY_CODE") {
  const std::string vehicle = vehicle_ref == "-" ? "" : "<VEHICLE_REF>" + vehicle_ref + "</VEHICLE_REF>";
  return Request(" NAME=\"UpdateOrder\" DTD=\"OrderServiceParts\" VERSION=\"1.2\" ID=\"U1\"",
                 "\n<PARAM NAME=\"" + country_param + "\" VALUE=\"DEU\"/>\n<PARAM NAME=\"REGION\" VALUE=\"01\"/>"
                 "\n<PARAM NAME=\"DEALER\" VALUE=\"12345\"/>\n<PARAM NAME=\"ORDER_NO\" VALUE=\"" + order_no + "\"/>"
                 "\n<PARAM NAME=\"CUSTOMER_REF\" VALUE=\"K-99\"/>\n<DATA>\n<BUSINESS_PARTNER><NAME>M\xFCller</NAME>"
                 "<ACCOUNT_NO>100200</ACCOUNT_NO></BUSINESS_PARTNER>\n<CONTACT_PERSON><NAME>Hans</NAME>"
                 "</CONTACT_PERSON>\n<BASKET_LINE ID=\"1\" DISPATCH_TYPE=\"Post\">" + vehicle +
                 "<SPAREPART_NO>1K0 615 301</SPAREPART_NO><QUANTITY>2</QUANTITY><NOTE>dringend</NOTE>"
                 "</BASKET_LINE>\n</DATA>\n");
}

// The Order document of UpdateOrderRequest, with the conversion's time.
std::string OrderDocument(const std::string& manufacturer, const std::string& date, const std::string& order_no) {
  return kDeclaration + "\n\t<Order>\n\t\t<Language>DEU</Language>\n\t\t<Version>1.2</Version>\n\t\t<OrderID>" +
         order_no + "</OrderID>\n\t\t<SelvId>selv1</SelvId>\n\t\t<CustomerRef>K-99</CustomerRef>\n\t\t<Date>" + date +
         "</Date>\n\t\t<DealerID>12345</DealerID>\n\t\t<Selv>\n\t\t\t<Street> </Street>\n\t\t\t<City> </City>"
         "\n\t\t\t<Country> </Country>\n\t\t\t<Fax></Fax>\n\t\t\t<FirstName></FirstName>\n\t\t\t<LastName></LastName>"
         "\n\t\t\t<Email> </Email>\n\t\t\t<Tel> </Tel>\n\t\t\t<Title></Title>\n\t\t\t<Zip> </Zip>\n\t\t\t<Company>"
         "M\xFCller</Company>\n\t\t</Selv>\n\t\t<TransferNumber>100200</TransferNumber>\n\t\t<Manufacturer>" +
         manufacturer + "</Manufacturer>\n\t\t<Statuscode>0</Statuscode>\n\t\t<Worker>Hans</Worker>\n\t\t<Item>"
         "\n\t\t\t<Price></Price>\n\t\t\t<BoardNumber></BoardNumber>\n\t\t\t<BoardPos></BoardPos>\n\t\t\t<ChassisNumber>"
         "</ChassisNumber>\n\t\t\t<ConstructionYear></ConstructionYear>\n\t\t\t<Epis></Epis>\n\t\t\t<ProductID>1K0 615 "
         "301</ProductID>\n\t\t\t<Currency> </Currency>\n\t\t\t<PartGroup> </PartGroup>\n\t\t\t<Pos>1</Pos>"
         "\n\t\t\t<ProductDescription></ProductDescription>\n\t\t\t<ProductModel></ProductModel>\n\t\t\t<ProductRemark>"
         "</ProductRemark>\n\t\t\t<Model></Model>\n\t\t\t<ModelShort></ModelShort>\n\t\t\t<Quantity>2</Quantity>"
         "\n\t\t\t<VAT></VAT>\n\t\t\t<Status>0</Status>\n\t\t\t<Notice>dringend</Notice>\n\t\t</Item>\n\t\t<DeliveryWay>"
         "Post</DeliveryWay>\n\t</Order>";
}

// What the tests put in the sandbox's root: a file written there by Brisko
// would show up beside them.
const std::vector<std::string> kSandboxRootFiles = {"registry.reg", "zuva_VW.ini"};

// Local time of the runs: two hours east of UTC, without summer time.
const char kTimeZone[] = "XYZ-2";
// The recording import library's file name on this platform.
const std::string kImportLibraryFile = platform::SharedLibraryFileName("qx58Orders.dll");
constexpr std::time_t kTimeZoneOffset = 2 * 3600;

class BriskoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(sandbox_.Path("bin"));
    for (const char* program : {"Brisko", "Nudra"}) {
      fs::copy_file(testsupport::ProgramPath(program), sandbox_.Path("bin/" + platform::ExecutableFileName(program)));
    }
    fs::copy_file(testsupport::BuildDir() + "/tests/qx58Orders/recorder/" + kImportLibraryFile,
                  sandbox_.Path("bin/" + kImportLibraryFile));
  }

  // The settings folder of a default installation (its name holds blanks).
  std::string Settings(const std::string& name) const { return sandbox_.TroskSettingsFolder() + "/" + name; }
  void WriteSettings(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFileBytes(Settings(name), bytes);
  }

  RunResult Run(const std::string& body, EnvMap extra = {}) const {
    extra.emplace("TZ", kTimeZone);
    extra.emplace("QX58ORDERS_RECORD", sandbox_.Path("handover.txt"));
    return testsupport::RunCgiAt(sandbox_, sandbox_.Path("bin/" + platform::ExecutableFileName("Brisko")), body, extra);
  }
  std::string Reply(const std::string& body, const EnvMap& extra = {}) const {
    const RunResult result = Run(body, extra);
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  // A catalogue installation whose release R1 holds the brand INI files.
  void InstallCatalogue() {
    sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "InstallationPath", sandbox_.Path("zuva"));
    sandbox_.WriteFile("zuva/PROGRAM/Program.ini", "[RELEASE1]\r\nversion=R1\r\nrevisionMainNr=1\r\nrevisionNr=0\r\n");
  }
  std::string CatalogueIni(const std::string& code) const { return sandbox_.Path("zuva/PROGRAM/R1/PROG1/zuva_" + code + ".ini"); }

  // A brand INI naming the import folder; the folder is created.
  std::string BrandIni(const std::string& path, const std::string& selv_path_line, const std::string& folder = "") {
    testsupport::WriteFileBytes(path, "[VARIABLE]\r\n" + selv_path_line + "\r\n");
    if (!folder.empty()) std::filesystem::create_directories(folder);
    return path;
  }

  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const platform::FileEntry& entry : platform::FindFiles(folder, "*")) names.push_back(entry.name);
    return names;
  }
  std::string HandOver() const { return sandbox_.ReadFile("handover.txt"); }

  // Checks the import folder after a stored UpdateOrder: the request, the
  // order document under "<local time stamp>-<random>-<order>.xml" and the
  // hand-over of that file with the brand INI. Returns the order file's path.
  std::string ExpectDelivered(const std::string& folder, const std::string& body, const std::string& brand_ini,
                              const std::string& manufacturer, std::time_t before, const std::string& order_no = "4711") {
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "/LastUpdateOrder.xml"), body);
    const std::vector<std::string> files = FilesIn(folder);
    EXPECT_EQ(files.size(), 2u) << "nothing else appears in the import folder";
    std::string order_name;
    for (const std::string& name : files) {
      if (name != "LastUpdateOrder.xml") order_name = name;
    }
    const std::string order_file = folder + "/" + order_name;
    const std::string document = testsupport::ReadFileBytes(order_file);
    const std::size_t date_start = document.find("<Date>");
    const std::size_t date_end = document.find("</Date>");
    if (date_start == std::string::npos || date_end == std::string::npos) {
      ADD_FAILURE() << "no Date in " << order_name << ":\n" << document;
      return order_file;
    }
    const std::string date = document.substr(date_start + 6, date_end - date_start - 6);
    const std::time_t seconds = std::stoll(date);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, std::time(nullptr));
    EXPECT_EQ(document, OrderDocument(manufacturer, date, order_no));

    const std::time_t local = seconds + kTimeZoneOffset;
    std::tm parts = *std::gmtime(&local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%y%m%d-%H%M%S", &parts);
    // "<local time>-<random number, six digits>-<order>.xml"
    const std::string random = order_name.substr(std::min(order_name.size(), std::string(stamp).size() + 1), 6);
    EXPECT_EQ(order_name, std::string(stamp) + "-" + random + "-" + order_no + ".xml");
    EXPECT_TRUE(random.size() == 6 && random.find_first_not_of("0123456789") == std::string::npos &&
                std::stoi(random) <= 32767)
        << order_name;
    EXPECT_EQ(HandOver(), "AddFile2Pseudo\t" + order_file + "\t" + brand_ini + "\t0\n");
    return order_file;
  }

  std::string WaitForMailbox(const std::string& station, const std::string& expected) const {
    return testsupport::WaitForFileBytes(sandbox_.Mailbox() + "/" + station, expected);
  }

  testsupport::Sandbox sandbox_;
};

// ---------------------------------------------------------------- entry

TEST_F(BriskoTest, AnswersAliveTestWithItsOwnEnvelope) {
  std::string host;
  platform::GetHostName(host);
  EXPECT_EQ(Reply(Request(" NAME=\"AliveTest\" DTD=\"OrderServiceParts\" ID=\"A&amp;1\"")),
            kHeader + kDeclaration +
                "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.1.2.0\">\n\t\t<RESULT>\n\t\t\t<RESPONSE  NAME=\"AliveTest\" "
                "DTD=\"\" VERSION=\"\" ID=\"A&amp;1\">\n\t\t\t\t<DATA>\n\t\t\t\t\t<APPLICATION HOSTNAME=\"" + host +
                "\" NAME=\"ZUVA\" VERSION=\"7.5\" VENDOR=\"Brenlo\"></APPLICATION>\n\t\t\t\t\t<SERVICE "
                "NAME=\"OrderServiceParts\" DTD=\"OrderServiceParts\" VERSION=\"1.1.2.0\">\n\t\t\t\t\t\t<METHOD "
                "VERSION=\"1.0.0.1\">AliveTest</METHOD>\n\t\t\t\t\t\t<METHOD VERSION=\"1.0.0.1\">SubscriptionData"
                "</METHOD>\n\t\t\t\t\t</SERVICE>\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>");
}

TEST_F(BriskoTest, RequestsItCannotReadGetTheException) {
  EXPECT_EQ(Reply(Request(" NAME=\"GetStatus\" ID=\"R7\"")), Exception("R7", "-1", "Request message not readable"));
  EXPECT_EQ(Reply("<MESSAGE><COMMAND><REQUEST NAME=\"AliveTest\"/></COMMAND></MESSAGE>"),
            Exception("", "-1", "Request message not readable"));
  EXPECT_EQ(Reply(Request(" NAME=\"ListOrder\" ID=\"L\"", "<SUBJECT>Liste</SUBJECT>")),
            Exception("L", "-1", "Request message not readable"));
  EXPECT_EQ(Reply("", {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "0"}}),
            Exception("0", "-1", "Request message not readable"));
  // No body is told so, as a GET is; a shorter one than announced gets no output at all.
  EXPECT_EQ(Reply(""), Exception("0", "-1", "Request message not readable"));
  EXPECT_EQ(Reply(Request(" NAME=\"AliveTest\""), {{"CONTENT_LENGTH", "100000"}}), "");
}

TEST_F(BriskoTest, TestUpdateOrderSendsTheDriveRootsTestFileInUtf8) {
  if (!testsupport::Sandbox::MovesDriveRoot()) GTEST_SKIP() << "the sandbox cannot stand in for c:\\ here";
  const std::string body = Request(" NAME=\"TestUpdateOrder\" ID=\"T\"");
  EXPECT_EQ(Reply(body), Exception("E1", "ZUV9999E", "Service not available"));
  testsupport::WriteFileBytes(sandbox_.DriveRoot() + "/test1.xml",
                              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><MESSAGE><X>Gr\xFC\xDF</X></MESSAGE>");
  EXPECT_EQ(Reply(body), kHeader + "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n\t<MESSAGE>\n\t\t<X>Gr\xC3\xBC\xC3\x9F"
                                   "</X>\n\t</MESSAGE>");
  EXPECT_EQ(HandOver(), "") << "the test answer is no order arrival";
}

// The debug log holds the request between its markers and the steps of the
// arrival; a Debug value counts by its first character only.
TEST_F(BriskoTest, DebugLogFollowsTheArrival) {
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), "SELV_PATH=" + folder, folder);
  WriteSettings("UpdateOrderPath.ini", "[Settings]\r\nVW=" + ini + "\r\n");
  const std::string body = UpdateOrderRequest("V");
  for (const char* off : {"0", "", "0yes"}) {
    WriteSettings("Brisko.ini", std::string("[Settings]\r\nDebug=") + off + "\r\n");
    EXPECT_EQ(Reply(body), UpdateOrderReply("1.2", "U1", "4711"));
    EXPECT_FALSE(testsupport::FileExists(Settings("Debug.log"))) << off;
  }
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  sandbox_.WriteFile("handover.txt", "");
  WriteSettings("Brisko.ini", "[Settings]\r\nDebug=y\r\n");
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(Reply(body, {{"QX58ORDERS_RESULT", "0"}}), UpdateOrderReply("1.2", "U1", "4711"));
  const std::string order_file = ExpectDelivered(folder, body, ini, "VW", before);

  std::string logged_body;
  for (char c : body) logged_body += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(testsupport::ReadFileBytes(Settings("Debug.log")),
            "***********************START***********************\r\n" + logged_body +
                "\r\n***********************END***********************\r\n" + folder +
                "\r\nMaterialschein eingetroffen\r\n" + order_file + "\r\n" + ini + "\r\nError Adding file\r\n");
}

// ---------------------------------------------------------------- order arrival

TEST_F(BriskoTest, EachBrandGoesToTheImportFolderOfItsCatalogue) {
  InstallCatalogue();
  const struct {
    std::string vehicleRef, code, manufacturer;
  } cases[] = {
      {"V", "VW", "VW"}, {"-", "VW", "VW"}, {"", "VW", "VW"}, {"a", "AU", "AU"}, {"S", "SE", "SE"}, {"C", "SK", "SK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("VEHICLE_REF " + c.vehicleRef);
    // Blanks in the folder's name are harmless; SELV_PATH may end with "/" or not.
    const std::string folder = sandbox_.Path("selv " + c.code);
    std::filesystem::remove_all(folder);
    sandbox_.WriteFile("handover.txt", "");
    const std::string ini =
        BrandIni(CatalogueIni(c.code), "SELV_PATH=" + folder + (c.code == "AU" ? "/" : ""), folder);
    const std::string body = UpdateOrderRequest(c.vehicleRef);
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(Reply(body), UpdateOrderReply("1.2", "U1", "4711"));
    ExpectDelivered(folder, body, ini, c.manufacturer, before);
  }
}

// The ordering system may take any file that appears in its folder: the
// request and the order appear under their own names only, whole.
TEST_F(BriskoTest, OnlyTheRequestAndTheOrderEverAppearInTheImportFolder) {
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), "SELV_PATH=" + folder, folder);
  WriteSettings("UpdateOrderPath.ini", "[Settings]\r\nVW=" + ini + "\r\n");
  testsupport::WriteFileBytes(folder + "/LastUpdateOrder.xml", "an earlier request");
  testsupport::NameWatch watch(folder);
  const std::string body = UpdateOrderRequest("V");
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(Reply(body), UpdateOrderReply("1.2", "U1", "4711"));
  const std::string order_file = ExpectDelivered(folder, body, ini, "VW", before);
  const std::string order_name = std::filesystem::path(order_file).filename().string();
  EXPECT_EQ(watch.Appeared(), (std::vector<std::string>{"LastUpdateOrder.xml", order_name}));
}

TEST_F(BriskoTest, WithoutAnInstallationUpdateOrderPathNamesTheBrandIni) {
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("brands/seat.ini"),
                                   "ROOT=" + sandbox_.root() + "\r\nSELV_PATH=%ROOT%/selv", folder);
  WriteSettings("UpdateOrderPath.ini", "[Settings]\r\nVW=" + sandbox_.Path("nowhere.ini") + "\r\nSEAT=" + ini + "\r\n");
  const std::string body = UpdateOrderRequest("S", "SE-1");
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(Reply(body), UpdateOrderReply("1.2", "U1", "SE-1"));
  ExpectDelivered(folder, body, ini, "SE", before, "SE-1");
}

// Without a usable import folder the order is refused and nothing is written
// anywhere (never into the drive's root), handed over or announced.
TEST_F(BriskoTest, NoImportFolderRefusesTheOrder) {
  const std::string folder = sandbox_.Path("selv");
  std::filesystem::create_directories(folder);
  const struct {
    std::string vehicleRef, updateOrderKey, brandIni;
  } cases[] = {
      {"X", "VW", "SELV_PATH=" + folder},           // a letter outside the table
      {"VA", "VW", "SELV_PATH=" + folder},          // more than one letter
      {"V", "AUDI", "SELV_PATH=" + folder},         // no INI for the brand
      {"V", "VW", "OTHER=" + folder},               // no SELV_PATH
      {"V", "VW", "SELV_PATH="},                    // an empty one
      {"V", "VW", "SELV_PATH=%UNDEFINED%/selv"},    // an undefined variable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vehicleRef + " " + c.updateOrderKey + " " + c.brandIni);
    const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), c.brandIni);
    WriteSettings("UpdateOrderPath.ini", "[Settings]\r\n" + c.updateOrderKey + "=" + ini +
                                             "\r\n[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\n");
    EXPECT_EQ(Reply(UpdateOrderRequest(c.vehicleRef)), UpdateOrderError("U1"));
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_TRUE(FilesIn(sandbox_.DriveRoot()).empty());
    EXPECT_EQ(FilesIn(sandbox_.root()), kSandboxRootFiles);
    EXPECT_EQ(HandOver(), "");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(testsupport::FileExists(sandbox_.Mailbox() + "/WS01"));
}

// An import folder that does not exist is not created: the request cannot be
// stored, the order file not written and nothing is handed over; the
// stations still hear of the arrival.
TEST_F(BriskoTest, MissingImportFolderIsNotCreated) {
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), "SELV_PATH=" + folder);
  WriteSettings("UpdateOrderPath.ini",
                "[Settings]\r\nVW=" + ini + "\r\n[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\n");
  EXPECT_EQ(Reply(UpdateOrderRequest("V")), UpdateOrderError("U1"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(HandOver(), "");
  EXPECT_EQ(WaitForMailbox("WS01", kArrivalText), kArrivalText);
}

// An order that can never become an Order document (a required PARAM
// missing, an order number that would leave the import folder) is refused:
// the request stays in LastUpdateOrder.xml, but no order file appears,
// nothing is handed over and no station hears of it.
TEST_F(BriskoTest, OrdersThatCannotBeConvertedOrNamedAreRefused) {
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), "SELV_PATH=" + folder, folder);
  WriteSettings("UpdateOrderPath.ini",
                "[Settings]\r\nVW=" + ini + "\r\n[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\n");
  std::string without_customer = UpdateOrderRequest("V");
  const std::string customer_param = "\n<PARAM NAME=\"CUSTOMER_REF\" VALUE=\"K-99\"/>";
  without_customer.erase(without_customer.find(customer_param), customer_param.size());
  const struct {
    std::string name, body;
  } cases[] = {
      {"country parameter named in lower case", UpdateOrderRequest("V", "4711", "country_code")},
      {"no CUSTOMER_REF", without_customer},
      {"order number climbing out of the folder", UpdateOrderRequest("V", "../../etc/zuvax")},
      {"order number naming a sub-folder", UpdateOrderRequest("V", "a/b")},
      {"order number with a backslash", UpdateOrderRequest("V", "a\\b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reply(c.body), UpdateOrderError("U1"));
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"LastUpdateOrder.xml"});
    EXPECT_EQ(testsupport::ReadFileBytes(folder + "/LastUpdateOrder.xml"), c.body);
    EXPECT_EQ(HandOver(), "");
  }
  EXPECT_EQ(FilesIn(sandbox_.root()), kSandboxRootFiles);
  // A sound order afterwards is announced once: the refused ones started no notifier.
  EXPECT_EQ(Reply(UpdateOrderRequest("V")), UpdateOrderReply("1.2", "U1", "4711"));
  EXPECT_EQ(WaitForMailbox("WS01", kArrivalText), kArrivalText);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testsupport::ReadFileBytes(sandbox_.Mailbox() + "/WS01"), kArrivalText);
}

// The import library is looked up in the program's folder first; without
// one the order file stays for the ordering system.
TEST_F(BriskoTest, WithoutTheImportLibraryTheOrderFileStays) {
  std::filesystem::remove(sandbox_.Path("bin/" + kImportLibraryFile));
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), "SELV_PATH=" + folder, folder);
  WriteSettings("UpdateOrderPath.ini", "[Settings]\r\nVW=" + ini + "\r\n");
  WriteSettings("Brisko.ini", "[Settings]\r\nDebug=1\r\n");
  EXPECT_EQ(Reply(UpdateOrderRequest("V")), UpdateOrderReply("1.2", "U1", "4711"));
  EXPECT_EQ(FilesIn(folder).size(), 2u);
  const std::string log = testsupport::ReadFileBytes(Settings("Debug.log"));
  EXPECT_NE(log.find("\r\nMaterialschein eingetroffen\r\nError loading qx58Orders.dll\r\n"), std::string::npos) << log;
}

// Two stations of UpdateOrderPath.ini hear of the arrival, although the
// settings folder's name holds blanks.
TEST_F(BriskoTest, ArrivalIsAnnouncedToEveryListedStation) {
  const std::string folder = sandbox_.Path("selv");
  const std::string ini = BrandIni(sandbox_.Path("zuva_VW.ini"), "SELV_PATH=" + folder, folder);
  WriteSettings("UpdateOrderPath.ini",
                "[Settings]\r\nVW=" + ini + "\r\n[MESSAGE_TO_STATIONS]\r\nSTATION_1=WS01\r\nSTATION_2=WS02\r\n");
  ASSERT_NE(Settings("").find("ZUVA TROSK Services"), std::string::npos);
  EXPECT_EQ(Reply(UpdateOrderRequest("V")), UpdateOrderReply("1.2", "U1", "4711"));
  EXPECT_EQ(WaitForMailbox("WS01", kArrivalText), kArrivalText);
  EXPECT_EQ(WaitForMailbox("WS02", kArrivalText), kArrivalText);
}

}  // namespace
