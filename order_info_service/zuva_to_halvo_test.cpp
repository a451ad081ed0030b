// The Order document built from an UpdateOrder, and the order file's stamp.
#include "zuva_to_halvo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Input is declared ISO-8859-1, while Head expects the output to be declared utf-8.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// The first PARAM name can be swapped to test exact matching. REGION is there to be ignored, and
// ORDER_NO appears twice so that the first value, 4711, must win.
std::string Params(const std::string& country = "COUNTRY_CODE") {
  return "<PARAM NAME=\"" + country + "\" VALUE=\"DEU\"/><PARAM NAME=\"REGION\" VALUE=\"01\"/>"
         "<PARAM NAME=\"ORDER_NO\" VALUE=\"4711\"/><PARAM NAME=\"ORDER_NO\" VALUE=\"later\"/>"
         "<PARAM NAME=\"CUSTOMER_REF\" VALUE=\"K&amp;1\"/><PARAM NAME=\"DEALER\" VALUE=\"12345\"/>";
}

// The VERSION of 1.2 given here is what the Order's Version element must echo.
std::string Request(const std::string& content) {
  return kDeclaration + "<MESSAGE><COMMAND><REQUEST NAME=\"UpdateOrder\" VERSION=\"1.2\" ID=\"U1\">" + content +
         "</REQUEST></COMMAND></MESSAGE>";
}

// Blank fields hold one space and empty ones nothing; only Company varies between cases.
std::string Selv(const std::string& company) {
  return "\n\t\t<Selv>\n\t\t\t<Street> </Street>\n\t\t\t<City> </City>\n\t\t\t<Country> </Country>"
         "\n\t\t\t<Fax></Fax>\n\t\t\t<FirstName></FirstName>\n\t\t\t<LastName></LastName>\n\t\t\t<Email> </Email>"
         "\n\t\t\t<Tel> </Tel>\n\t\t\t<Title></Title>\n\t\t\t<Zip> </Zip>\n\t\t\t<Company>" + company +
         "</Company>\n\t\t</Selv>";
}

// Date depends on converter.time, so Head must be built after Convert has run.
std::string Head(const CZuvaToHalvo& converter) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\t<Order>\n\t\t<Language>DEU</Language>\n\t\t<Version>1.2"
         "</Version>\n\t\t<OrderID>4711</OrderID>\n\t\t<SelvId>selv1</SelvId>\n\t\t<CustomerRef>K&amp;1</CustomerRef>"
         "\n\t\t<Date>" + std::to_string(converter.time) + "</Date>\n\t\t<DealerID>12345</DealerID>";
}

// The fields follow AddItem's fixed order; `notices` is inserted after Status.
std::string Item(const std::string& product, const std::string& pos, const std::string& quantity,
                 const std::string& notices) {
  return "\n\t\t<Item>\n\t\t\t<Price></Price>\n\t\t\t<BoardNumber></BoardNumber>\n\t\t\t<BoardPos></BoardPos>"
         "\n\t\t\t<ChassisNumber></ChassisNumber>\n\t\t\t<ConstructionYear></ConstructionYear>\n\t\t\t<Epis></Epis>"
         "\n\t\t\t<ProductID>" + product + "</ProductID>\n\t\t\t<Currency> </Currency>\n\t\t\t<PartGroup> </PartGroup>"
         "\n\t\t\t<Pos>" + pos + "</Pos>\n\t\t\t<ProductDescription></ProductDescription>"
         "\n\t\t\t<ProductModel></ProductModel>\n\t\t\t<ProductRemark></ProductRemark>\n\t\t\t<Model></Model>"
         "\n\t\t\t<ModelShort></ModelShort>\n\t\t\t<Quantity>" + quantity + "</Quantity>\n\t\t\t<VAT></VAT>"
         "\n\t\t\t<Status>0</Status>" + notices + "\n\t\t</Item>";
}

TEST(CZuvaToHalvoTest, ConvertsEveryBasketLineWithItsNotes) {
  CZuvaToHalvo converter;
  converter.brandRef = "A";
  // VEHICLE_REF is ignored. The third line has no ID, SPAREPART_NO or DISPATCH_TYPE, so its Pos
  // and ProductID are empty, and DeliveryWay, taken from the last line, is empty too.
  const std::string text = converter.Convert(Request(
      Params() +
      "<DATA><BUSINESS_PARTNER><NAME>M\xFCller &lt;GmbH&gt;</NAME><ACCOUNT_NO>100200</ACCOUNT_NO></BUSINESS_PARTNER>"
      "<CONTACT_PERSON><NAME>Hans</NAME></CONTACT_PERSON>"
      "<BASKET_LINE ID=\"1\" DISPATCH_TYPE=\"Post\"><VEHICLE_REF>A</VEHICLE_REF><SPAREPART_NO>1K0 615 301"
      "</SPAREPART_NO><QUANTITY>2</QUANTITY><NOTE>eins</NOTE><NOTE>zwei</NOTE><NOTE>drei</NOTE></BASKET_LINE>"
      "<BASKET_LINE ID=\"2\" DISPATCH_TYPE=\"Express\"><SPAREPART_NO>8E0</SPAREPART_NO></BASKET_LINE>"
      "<BASKET_LINE><QUANTITY>1</QUANTITY></BASKET_LINE></DATA>"));
  EXPECT_NE(converter.time, 0);
  // The entity in NAME stays escaped on output, and brand "A" is expected to yield Manufacturer
  // AU.
  EXPECT_EQ(text, Head(converter) + Selv("M\xFCller &lt;GmbH&gt;") +
                      "\n\t\t<TransferNumber>100200</TransferNumber>\n\t\t<Manufacturer>AU</Manufacturer>"
                      "\n\t\t<Statuscode>0</Statuscode>\n\t\t<Worker>Hans</Worker>" +
                      Item("1K0 615 301", "1", "2",
                           "\n\t\t\t<Notice>eins</Notice>\n\t\t\t<Notice>zwei</Notice>\n\t\t\t<Notice>drei</Notice>") +
                      Item("8E0", "2", "", "") + Item("", "", "1", "") +
                      "\n\t\t<DeliveryWay></DeliveryWay>\n\t</Order>");
  // The returned text and the kept outputText must be the same.
  EXPECT_EQ(converter.outputText, text);
  EXPECT_EQ(converter.GetOrderId(), "4711");
}

TEST(CZuvaToHalvoTest, MissingPartsOfTheDataReadAsBlanks) {
  // Each case is brand, DATA, then the expected Manufacturer, Company, TransferNumber and Worker.
  // An unknown brand ("X", "VA") gives an empty Manufacturer.
  const struct {
    std::string brand, data, manufacturer, company, transfer, worker;
  } cases[] = {
      {"V", "", "VW", " ", " ", " "},
      {"", "<DATA/>", "VW", " ", " ", " "},
      {"S", "<DATA><BUSINESS_PARTNER/><CONTACT_PERSON/></DATA>", "SE", " ", " ", " "},
      {"C", "<DATA><BUSINESS_PARTNER><NAME></NAME></BUSINESS_PARTNER></DATA>", "SK", "", " ", " "},
      {"X", "", "", " ", " ", " "},
      {"VA", "", "", " ", " ", " "},
  };
  for (const auto& c : cases) {
    CZuvaToHalvo converter;
    converter.brandRef = c.brand;
    // No BASKET_LINE in any case, so no Item follows Worker.
    const std::string text = converter.Convert(Request(Params() + c.data));
    EXPECT_EQ(text, Head(converter) + Selv(c.company) + "\n\t\t<TransferNumber>" + c.transfer +
                  "</TransferNumber>\n\t\t<Manufacturer>" + c.manufacturer +
                  "</Manufacturer>\n\t\t<Statuscode>0</Statuscode>\n\t\t<Worker>" + c.worker +
                  "</Worker>\n\t\t<DeliveryWay></DeliveryWay>\n\t</Order>")
        << c.brand << c.data;
  }
}

TEST(CZuvaToHalvoTest, RequiredParametersAreNamedExactly) {
  const struct {
    std::string body;
    std::string orderId;
    bool timed;
  } cases[] = {
      {Request(Params("country_code")), "", false},
      {Request("<PARAM NAME=\"COUNTRY_CODE\" VALUE=\"DEU\"/><PARAM NAME=\"ORDER_NO\" VALUE=\"9\"/>"), "9", false},
      {Request("<PARAM NAME=\"COUNTRY_CODE\" VALUE=\"DEU\"/><PARAM NAME=\"ORDER_NO\" VALUE=\"9\"/>"
               "<PARAM NAME=\"CUSTOMER_REF\" VALUE=\"K\"/>"),
       "9", true},
      {kDeclaration + "<MESSAGE><COMMAND></COMMAND></MESSAGE>", "", false},
      {"not xml", "", false},
  };
  for (const auto& c : cases) {
    CZuvaToHalvo converter;
    EXPECT_EQ(converter.Convert(c.body), "") << c.body;
    EXPECT_EQ(converter.GetOrderId(), c.orderId) << c.body;
    EXPECT_EQ(converter.time != 0, c.timed) << c.body;
  }
}

// "dddddd-dddddd-dddddd" with a random part of at most 32767.
bool IsFileStamp(const std::string& stamp) {
  // Six, a hyphen, six, a hyphen, six: 6+1+6+1+6 = 20 characters, with hyphens at positions 6 and
  // 13.
  if (stamp.size() != 20) return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool hyphen = i == 6 || i == 13;
    if (hyphen ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  // The last six characters hold the random part, which never exceeds rand() % 32768.
  return std::stoi(stamp.substr(14)) <= 32767;
}

TEST(CZuvaToHalvoTest, FileStampIsLocalTimeAndSixRandomDigits) {
  CZuvaToHalvo converter;
  std::string stamp;
  // Before TakeTimeNow, time is 0; the stamp must still have the right shape.
  ASSERT_TRUE(converter.MakeFileStamp(stamp));
  EXPECT_TRUE(IsFileStamp(stamp)) << stamp;
  converter.TakeTimeNow();
  // Repeated so that many random draws are checked against the six-digit shape.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(converter.MakeFileStamp(stamp));
    ASSERT_TRUE(IsFileStamp(stamp)) << stamp;
  }
}

}  // namespace
