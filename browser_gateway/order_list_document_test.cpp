// The order list document: sections read from the shared list file, the
// customer filter, the ListOrder document byte for byte, and CDynBuf.
#include "order_list_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

// Must equal the builder's head byte for byte, since every document comparison starts with it.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">"
    "<RESULT><RESPONSE NAME=\"ListOrder\"><DATA>";
const std::string kTail = "</DATA></RESPONSE></RESULT></MESSAGE>";

// A list line as the order-information service writes it: key "=" and the
// fields, each followed by a tab; CR LF at the end.
std::string Line(const std::string& order_no, const std::vector<std::string>& fields) {
  // Example: Line("81", {"S", "D"}) is "81=81\tS\tD\t\r\n"; the key repeated after "=" is what
  // OrderNumber gives back.
  std::string line = order_no + "=" + order_no + "\t";
  for (const std::string& field : fields) line += field + "\t";
  return line + "\r\n";
}

// Fields 1 to 17 of a complete workshop line.
std::vector<std::string> Fields(const std::string& customer, const std::string& name, const std::string& vin) {
  // Element i of this list is field i + 1 of the line; "1.9 TDI" (field 10), "5-Gang" (12) and
  // both "2025-03" (15, 16) never reach the document, as kFullVehicle shows.
  return {"W", "20240501", "WORKSHOPORDER", customer, name, vin, "1K1", "2008", "BXE", "1.9 TDI", "JCR",
          "5-Gang", "B-ZV 123", "20080301", "2025-03", "2025-03", "123456"};
}

std::string Order(const std::string& no, const std::string& type, const std::string& list_type,
                  const std::string& date, const std::string& customer, const std::string& name,
                  const std::string& vin, const std::string& rest) {
  // Region and dealer match what Build passes; the tags follow the document's order, LIST_TYPE
  // before DATE.
  return "<ORDER REGION=\"01\" DEALER=\"12345\" OID=\"" + no + "\"><ORDER_NO>" + no + "</ORDER_NO><ORDER_TYPE>" +
         type + "</ORDER_TYPE><LIST_TYPE>" + list_type + "</LIST_TYPE><DATE>" + date + "</DATE><CUSTOMER_REF>" +
         customer + "</CUSTOMER_REF><CUSTOMER_NAME>" + name + "</CUSTOMER_NAME><VEHICLE_REF>" + vin +
         "</VEHICLE_REF>" + rest + "</ORDER>";
}

// The vehicle pieces of a line made by Fields: RELEASE_DATE from field 14, MILEAGE from field 17.
const std::string kFullVehicle =
    "<VKBZ>1K1</VKBZ><YEAR>2008</YEAR><MKB>BXE</MKB><GKB>JCR</GKB><LICENCE_PLATE>B-ZV 123</LICENCE_PLATE>"
    "<MILEAGE>123456</MILEAGE><RELEASE_DATE>20080301</RELEASE_DATE>";
// The same pieces for a line that ends before field 7.
const std::string kNoVehicle =
    "<VKBZ></VKBZ><YEAR></YEAR><MKB></MKB><GKB></GKB><LICENCE_PLATE></LICENCE_PLATE><MILEAGE></MILEAGE>"
    "<RELEASE_DATE></RELEASE_DATE>";

class OrderListDocumentTest : public testing::Test {
 protected:
  void SetUp() override {
    // Another dealer's sections around ours, which must never show.
    list_ = "[INFO_0199999_WSO]\r\n" + Line("9", Fields("100", "Other ", "V9")) +
            "[INFO_0112345_WSO]\r\n" + Line("471", Fields("100", "M\xFCller & Co ", "WVW&1")) +
            Line("472", Fields("200", "Schmidt Eva ", "WVW2")) + Line("473", {"W", "20240503", "WORKSHOPORDER"}) +
            "[INFO_0112345_SPO]\r\n" + Line("81", {"S", "20240504", "SPAREPARTORDER", "200", "Schmidt Eva "}) +
            "[INFO_0199999_SPO]\r\n" + Line("99", {"S", "20240505", "SPAREPARTORDER"});
  }
  std::string ListPath() const { return temp_.Path("ZuvaOrderList.ini"); }
  std::string ScratchPath() const { return temp_.Path("Halmo.tmp"); }
  void WriteList(const std::string& text) const { testsupport::WriteFileBytes(ListPath(), text); }

  // Every document test builds for region 01 and dealer 12345, matching the Order helper.
  bool Build(const std::string& sections, std::string& document) const {
    return BuildListOrderDocument(sections, "01", "12345", ScratchPath(), document);
  }

  testsupport::TempDir temp_;
  std::string list_;
};

TEST_F(OrderListDocumentTest, DealerSectionsWorkshopFirst) {
  WriteList(list_);
  std::string sections;
  // Id 7 matters only on failure; here both sections come back with CR LF kept and dealer 99999's
  // sections left out.
  ASSERT_TRUE(ReadDealerOrderSections(ListPath(), "7", "01", "12345", sections));
  EXPECT_EQ(sections, "[INFO_0112345_WSO]\r\n" + Line("471", Fields("100", "M\xFCller & Co ", "WVW&1")) +
                          Line("472", Fields("200", "Schmidt Eva ", "WVW2")) +
                          Line("473", {"W", "20240503", "WORKSHOPORDER"}) + "[INFO_0112345_SPO]\r\n" +
                          Line("81", {"S", "20240504", "SPAREPARTORDER", "200", "Schmidt Eva "}));
}

TEST_F(OrderListDocumentTest, NoSectionOrNoFileIsTheNoInformationException) {
  // The line breaks, tabs and lower-case encoding come from the XML tree writer, not from the
  // fixed document head.
  const std::string exception =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">\n\t\t<EXCEPTION>"
      "\n\t\t\t<ERROR IDREFS=\"7\">\n\t\t\t\t<CODE>ZUV9999E</CODE>\n\t\t\t\t<TEXT>No information</TEXT>"
      "\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>";
  std::string sections;
  // Before WriteList the file does not exist; the second call has a file but no section for dealer
  // 55555.
  EXPECT_FALSE(ReadDealerOrderSections(ListPath(), "7", "01", "12345", sections));
  EXPECT_EQ(sections, exception);
  WriteList(list_);
  EXPECT_FALSE(ReadDealerOrderSections(ListPath(), "7", "01", "55555", sections));
  EXPECT_EQ(sections, exception);
}

TEST_F(OrderListDocumentTest, DocumentOfBothSectionsByteForByte) {
  WriteList(list_);
  std::string sections, document;
  ASSERT_TRUE(ReadDealerOrderSections(ListPath(), "7", "01", "12345", sections));
  // A left-over scratch file shows that Build deletes it.
  testsupport::WriteFileBytes(ScratchPath(), "left over");
  ASSERT_TRUE(Build(sections, document));
  EXPECT_FALSE(testsupport::FileExists(ScratchPath()));
  // Customer names and plates are escaped; other values go in as they are,
  // save a bare "&" or "<" that would break the document.
  EXPECT_EQ(document,
            kHead +
                Order("471", "W", "WORKSHOPORDER", "20240501", "100", "M\xFCller &amp; Co ", "WVW&amp;1",
                      kFullVehicle) +
                Order("472", "W", "WORKSHOPORDER", "20240501", "200", "Schmidt Eva ", "WVW2", kFullVehicle) +
                Order("473", "W", "WORKSHOPORDER", "20240503", "", "", "", kNoVehicle) +
                Order("81", "S", "SPAREPARTORDER", "20240504", "200", "Schmidt Eva ", "", kNoVehicle) + kTail);
}

TEST_F(OrderListDocumentTest, LinesThatAreNoOrders) {
  // Longer than the 290 characters the long-line case is named for.
  const std::string long_name(400, 'n');
  // result is written as 1 or 0 and compared with Build's bool; orders is the expected DATA
  // content.
  struct Case {
    const char* name;
    std::string sections;
    bool result;
    std::string orders;
  } cases[] = {
      {"only a spare-part section", "[INFO_0112345_SPO]\r\n" + Line("81", {"S", "D", "SPAREPARTORDER"}), 1,
       Order("81", "S", "SPAREPARTORDER", "D", "", "", "", kNoVehicle)},
      {"last line without line break", "[INFO_0112345_SPO]\r\n81=81\tS\tD\tSPAREPARTORDER\t", 0, ""},
      {"blank lines and lines without a tab", "[INFO_0112345_SPO]\r\n\r\nnonsense\r\n", 0, ""},
      {"field 0 without equals sign", "[INFO_0112345_SPO]\r\n81\tS\t\r\n", 1,
       Order("", "S", "", "", "", "", "", kNoVehicle)},
      {"line of 400 characters is cut to 290",
       "[INFO_0112345_SPO]\r\n" + Line("81", {"S", "D", "SPAREPARTORDER", "1", long_name, "V"}), 1,
       Order("81", "S", "SPAREPARTORDER", "D", "1", "", "", kNoVehicle)},
      {"no section header at all", "81=81\tS\t\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so each case shows the document is cleared rather than left stale.
    std::string document = "stale";
    EXPECT_EQ(Build(c.sections, document), c.result);
    // Without a section header Build returns before writing anything; otherwise head and tail are
    // always present, even around no orders.
    if (c.sections.find("[INFO_") == std::string::npos) {
      EXPECT_EQ(document, "");
    } else {
      EXPECT_EQ(document, kHead + c.orders + kTail);
    }
  }
}

TEST_F(OrderListDocumentTest, ValuesBeyondTheWorkAreaAreCutWholeEntitiesKept) {
  // Escaped turns each "&" into "&amp;": 15 + 200 + 8 × 5 + 16 = 271 characters would not fit 255.
  // Four references give 251 and a fifth would give 256, so four whole ones stay and no partial
  // "&amp" is written, though it would fit.
  const std::string name = std::string(200, 'x') + "&&&&&&&&";
  std::string document;
  ASSERT_TRUE(Build("[INFO_0112345_WSO]\r\n" + Line("1", {"W", "D", "WORKSHOPORDER", "1", name}), document));
  const std::string open = "<CUSTOMER_NAME>", close = "</CUSTOMER_NAME>";
  const std::size_t start = document.find(open);
  const std::size_t end = document.find(close);
  ASSERT_NE(end, std::string::npos);
  const std::string piece = document.substr(start, end + close.size() - start);
  EXPECT_LE(piece.size(), 255u);
  EXPECT_EQ(piece, open + std::string(200, 'x') + "&amp;&amp;&amp;&amp;" + close);
}

TEST_F(OrderListDocumentTest, CustomerOrders) {
  WriteList(list_);
  std::string sections;
  // Only the workshop section holds customer 100: header and that line, LF line ends.
  ASSERT_TRUE(ReadCustomerOrders(ListPath(), "01", "12345", "100", sections));
  // The spare-part section holds no line for customer 100, so its header is absent too.
  EXPECT_EQ(sections, "[INFO_0112345_WSO]\n471=471\tW\t20240501\tWORKSHOPORDER\t100\tM\xFCller & Co \tWVW&1\t1K1\t"
                      "2008\tBXE\t1.9 TDI\tJCR\t5-Gang\tB-ZV 123\t20080301\t2025-03\t2025-03\t123456\t\n");
  std::string document;
  ASSERT_TRUE(Build(sections, document));
  EXPECT_EQ(document, kHead +
                          Order("471", "W", "WORKSHOPORDER", "20240501", "100", "M\xFCller &amp; Co ",
                                "WVW&amp;1", kFullVehicle) +
                          kTail);

  // Customer 200 has 472 in the workshop section and 81 in the spare-part one, so both contribute.
  ASSERT_TRUE(ReadCustomerOrders(ListPath(), "01", "12345", "200", sections));
  EXPECT_TRUE(Build(sections, document));
  EXPECT_NE(document.find("OID=\"472\""), std::string::npos);
  EXPECT_NE(document.find("OID=\"81\""), std::string::npos);
  EXPECT_EQ(document.find("OID=\"471\""), std::string::npos);

  // Field 4 is compared exactly; another dealer's lines never match.
  sections = "unchanged";
  // "0100" differs from "100" as text, so nothing matches and false is returned.
  EXPECT_FALSE(ReadCustomerOrders(ListPath(), "01", "12345", "0100", sections));
  // Dealer 99999 has its own order 9 for customer 100, so this read succeeds.
  EXPECT_TRUE(ReadCustomerOrders(ListPath(), "01", "99999", "100", sections));
  // A missing file gives false.
  EXPECT_FALSE(ReadCustomerOrders(temp_.Path("missing.ini"), "01", "12345", "100", sections));
}

TEST(DynBufTest, GrowsToAtLeastTwiceItsSizeInWholeStepsAndKeepsItsText) {
  CDynBuf buffer;
  // Before any storage, Text points at the one-character empty_ array.
  EXPECT_STREQ(buffer.Text(), "");
  // An empty append allocates nothing, so capacity stays 0.
  EXPECT_TRUE(buffer.Append(""));
  EXPECT_EQ(buffer.Capacity(), 0u);
  ASSERT_TRUE(buffer.Append("abc"));
  // "abc" needs 4 with the NUL: one step, 512, beating the doubled 0.
  EXPECT_EQ(buffer.Capacity(), 512u);
  ASSERT_TRUE(buffer.Append(std::string(509, 'x')));  // 512 would leave no room for the NUL
  EXPECT_EQ(buffer.Capacity(), 1024u);
  ASSERT_TRUE(buffer.Append(std::string(1500, 'y')));  // 2013 needed: doubled, 2048
  EXPECT_EQ(buffer.Capacity(), 2048u);
  ASSERT_TRUE(buffer.Append(std::string(5000, 'z')));  // 7013 needed: more than doubled, 7168
  EXPECT_EQ(buffer.Capacity(), 7168u);
  EXPECT_EQ(buffer.Length(), 7012u);
  EXPECT_EQ(std::string(buffer.Text()),
            "abc" + std::string(509, 'x') + std::string(1500, 'y') + std::string(5000, 'z'));
  // Assign reuses the storage, so capacity stays 7168.
  ASSERT_TRUE(buffer.Assign("new"));
  EXPECT_STREQ(buffer.Text(), "new");
  EXPECT_EQ(buffer.Capacity(), 7168u);
}

// A document of many small pieces (16 per order) is moved a few times in all,
// not once per piece: the storage is reallocated a logarithmic number of times.
TEST(DynBufTest, ManySmallPiecesCostFewReallocations) {
  CDynBuf buffer;
  // 47 characters; 40000 of them make 1,880,000.
  const std::string piece = "<CUSTOMER_NAME>M&amp;ller Anna </CUSTOMER_NAME>";
  std::string expected;
  int reallocations = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::size_t before = buffer.Capacity();
    ASSERT_TRUE(buffer.Append(piece));
    // Capacity changes only when Append allocates, so each change marks one reallocation.
    if (buffer.Capacity() != before) ++reallocations;
    expected += piece;
  }
  EXPECT_EQ(buffer.Length(), expected.size());
  EXPECT_EQ(std::string(buffer.Text()), expected);
  EXPECT_LE(reallocations, 13);  // 512 doubled 12 times is past the 1.9 MB written
}

// A text the storage could never hold is refused and leaves the buffer as it was.
TEST(DynBufTest, RefusesATextBeyondTheLargestStorage) {
  CDynBuf buffer;
  ASSERT_TRUE(buffer.Append("abc"));
  const char* text = "x";
  // With 3 characters held, kMaxCapacity more leaves no room; the length check refuses it before
  // any byte of text is read, so a one-character text can be passed.
  EXPECT_FALSE(buffer.Append(text, CDynBuf::kMaxCapacity));
  EXPECT_STREQ(buffer.Text(), "abc");
  // Still the 512 the first append gave.
  EXPECT_EQ(buffer.Capacity(), 512u);
}

}  // namespace
