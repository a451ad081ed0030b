// The request reader: which command a request names, and the values it takes.
#include "order_info_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

std::string Request(const std::string& attributes, const std::string& content = "") {
  return kDeclaration + "<MESSAGE><COMMAND><REQUEST" + attributes + ">" + content + "</REQUEST></COMMAND></MESSAGE>";
}

std::string Param(const std::string& name, const std::string& value) {
  return "<PARAM NAME=\"" + name + "\" VALUE=\"" + value + "\"/>";
}

OrderInfoCommand Read(const std::string& body, OrderInfoRequest& request) {
  OrderInfoSettings settings;
  return ReadOrderInfoRequest(body, request, settings);
}

struct RecognitionCase {
  std::string attributes;
  std::string content;
  OrderInfoCommand expected;
};

TEST(ReadOrderInfoRequestTest, RecognisesTheFirstNameFoundInTheWholeAttributeText) {
  const std::string sendurl_service = "<SENDURL>http://bb</SENDURL><SERVICE>SparepartOrder</SERVICE>";
  const RecognitionCase cases[] = {
      {" NAME=\"AliveTest\" ID=\"1\"", "", OrderInfoCommand::AliveTest},
      {" NAME=\"TestUpdateOrder\"", "", OrderInfoCommand::TestUpdateOrder},
      {" NAME=\"UpdateOrder\"", "", OrderInfoCommand::UpdateOrder},
      {" NAME=\"RekoRunning\" DTD=\"AliveTest\"", "", OrderInfoCommand::RekoRunning},
      {" NAME=\"ListOrder\" DTD=\"UpdateOrder\"", "", OrderInfoCommand::UpdateOrder},
      {" NAME=\"x\" ID=\"AliveTest\"", "", OrderInfoCommand::AliveTest},
      {" NAME=\"SubscriptionData\"", "", OrderInfoCommand::SubscriptionData},
      {" NAME=\"ListOrder\" DTD=\"SubscriptionData\"", "", OrderInfoCommand::SubscriptionData},
      {" NAME=\"Subscription\"", sendurl_service, OrderInfoCommand::Subscription},
      {" NAME=\"Subscription\"", "<SENDURL>u</SENDURL>", OrderInfoCommand::Unknown},
      {" NAME=\"Subscription\"", "<SERVICE>s</SERVICE>", OrderInfoCommand::Unknown},
      {" NAME=\"ListOrder\"", sendurl_service, OrderInfoCommand::ListOrder},
      {" NAME=\"ListOrder\"", "<SUBJECT>rekonSTRUKTION</SUBJECT>" + sendurl_service, OrderInfoCommand::Reconstruction},
      {" NAME=\"ListOrder\"", "<SUBJECT>Liste</SUBJECT>" + sendurl_service, OrderInfoCommand::Unknown},
      {" NAME=\"ListOrder\"", "<SUBJECT>Rekonstruktion</SUBJECT><SERVICE>s</SERVICE>", OrderInfoCommand::Unknown},
      {" NAME=\"BussinessOrders\"", "", OrderInfoCommand::BussinessOrders},
      {" NAME=\"updateorder\"", "", OrderInfoCommand::Unknown},
      {" NAME=\"GetStatus\"", "", OrderInfoCommand::Unknown},
  };
  for (const RecognitionCase& c : cases) {
    OrderInfoRequest request;
    EXPECT_EQ(Read(Request(c.attributes, c.content), request), c.expected) << c.attributes << c.content;
  }
}

TEST(ReadOrderInfoRequestTest, UnreadableRequestsKeepWhatWasRead) {
  OrderInfoRequest request;
  EXPECT_EQ(Read("<MESSAGE><COMMAND><REQUEST NAME=\"AliveTest\"/></COMMAND></MESSAGE>", request),
            OrderInfoCommand::Unknown);
  EXPECT_EQ(Read(kDeclaration + "<MESSAGE><REQUEST NAME=\"AliveTest\"/></MESSAGE>", request), OrderInfoCommand::Unknown);
  EXPECT_EQ(Read(Request(" NAME=\"Nothing\" ID=\"7\""), request), OrderInfoCommand::Unknown);
  EXPECT_EQ(request.id, "7");
  // VERSION never reads the value of another attribute.
  EXPECT_EQ(request.version, "");
}

TEST(ReadOrderInfoRequestTest, UpdateOrderTakesOrderNumberAndBrandLetter) {
  const struct {
    std::string data;
    std::string brand;
  } cases[] = {
      {"<DATA><BASKET_LINE><VEHICLE_REF>a</VEHICLE_REF></BASKET_LINE></DATA>", "A"},
      {"<DATA><BASKET_LINE><VEHICLE_REF></VEHICLE_REF></BASKET_LINE></DATA>", ""},
      {"<DATA><BASKET_LINE><SPAREPART_NO>1</SPAREPART_NO></BASKET_LINE></DATA>", "V"},
      {"<DATA></DATA>", "V"},
      {"", "V"},
      {"<DATA><BASKET_LINE><VEHICLE_REF>wvwzzz1kz8w123456</VEHICLE_REF></BASKET_LINE></DATA>", "WVWZZZ1KZ"},
  };
  for (const auto& c : cases) {
    OrderInfoRequest request;
    const std::string body = Request(" NAME=\"UpdateOrder\" VERSION=\"1.2\" ID=\"U1\"",
                                     Param("ORDER_NO", "1") + Param("order_no", "4711") + c.data);
    ASSERT_EQ(Read(body, request), OrderInfoCommand::UpdateOrder);
    EXPECT_EQ(request.brandRef, c.brand) << c.data;
    EXPECT_EQ(request.orderNo, "4711");
    EXPECT_EQ(request.version, "1.2");
    EXPECT_EQ(request.body, body);
  }
}

TEST(ReadOrderInfoRequestTest, ValuesAreCutAtTheirCapacity) {
  OrderInfoRequest request;
  OrderInfoSettings settings;
  const std::string body =
      Request(" NAME=\"ListOrder\" VERSION=\"" + std::string(30, 'v') + "\" ID=\"" + std::string(300, 'i') + "\"",
              Param("REGION", "ABCDE") + Param("DEALER", "1234567") + Param("COUNTRY_CODE", "DEUX"));
  ASSERT_EQ(ReadOrderInfoRequest(body, request, settings), OrderInfoCommand::ListOrder);
  EXPECT_EQ(request.id, std::string(255, 'i'));
  EXPECT_EQ(request.version, std::string(19, 'v'));
  EXPECT_EQ(request.region, "ABC");
  EXPECT_EQ(request.dealer, "12345");
  EXPECT_EQ(settings.countryCode, "DEU");

  // An ID is never cut inside an entity reference.
  ASSERT_EQ(ReadOrderInfoRequest(Request(" NAME=\"AliveTest\" ID=\"" + std::string(252, 'i') + "&amp;1\""), request,
                                 settings),
            OrderInfoCommand::AliveTest);
  EXPECT_EQ(request.id, std::string(252, 'i'));

  ASSERT_EQ(ReadOrderInfoRequest(Request(" NAME=\"ListOrder\"", Param("COUNTRY_CODE", "AT")), request, settings),
            OrderInfoCommand::ListOrder);
  EXPECT_EQ(settings.countryCode, "AT");
}

TEST(ReadOrderInfoRequestTest, SubscriptionDataSubjectsSetTheListAction) {
  const struct {
    std::string params;
    ListAction expected;
  } cases[] = {
      {"", ListAction::None},
      {Param("SUBJECT", "new"), ListAction::Upsert},
      {Param("SUBJECT", "UPDATE"), ListAction::Upsert},
      {Param("subject", "Close"), ListAction::Remove},
      {Param("SUBJECT", "Delete"), ListAction::Remove},
      {Param("SUBJECT", "lock"), ListAction::Remove},
      {Param("SUBJECT", "Archive"), ListAction::None},
      // An unknown subject leaves what an earlier one set.
      {Param("SUBJECT", "New") + Param("SUBJECT", "Archive"), ListAction::Upsert},
      {Param("SUBJECT", "New") + Param("SUBJECT", "Lock"), ListAction::Remove},
      {"<PARAM VALUE=\"New\"/>", ListAction::None},
  };
  for (const auto& c : cases) {
    OrderInfoRequest request;
    ASSERT_EQ(Read(Request(" NAME=\"SubscriptionData\"", c.params + Param("SERVICE", "SparePartOrder")), request),
              OrderInfoCommand::SubscriptionData);
    EXPECT_EQ(request.listAction, c.expected) << c.params;
    EXPECT_EQ(request.service, "SparePartOrder");
  }
  // ListOrder knows neither SUBJECT nor SERVICE as a parameter.
  OrderInfoRequest request;
  ASSERT_EQ(Read(Request(" NAME=\"ListOrder\"", Param("SUBJECT", "New") + Param("SERVICE", "s")), request),
            OrderInfoCommand::ListOrder);
  EXPECT_EQ(request.listAction, ListAction::None);
  EXPECT_EQ(request.service, "");
}

TEST(ReadOrderInfoRequestTest, SubscriptionAndReconstructionLeaveTheirElementsOutOfTheBody) {
  OrderInfoRequest request;
  ASSERT_EQ(Read(Request(" NAME=\"Subscription\" ID=\"S\"",
                         Param("OPTION", "SUBSCRIBE") + Param("REGION", "01") + Param("DEALER", "12345") +
                             "<SENDURL>http://bb:81</SENDURL><SERVICE>WorkshopOrder</SERVICE><DATA/>"),
                 request),
            OrderInfoCommand::Subscription);
  EXPECT_EQ(request.backboneUrl, "http://bb:81");
  EXPECT_EQ(request.service, "WorkshopOrder");
  EXPECT_EQ(request.option, "SUBSCRIBE");
  EXPECT_EQ(request.region, "01");
  EXPECT_EQ(request.dealer, "12345");
  EXPECT_FALSE(request.isSparePart());
  EXPECT_EQ(request.body,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n\t<MESSAGE>\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"Subscription\" "
            "ID=\"S\">\n\t\t\t\t<PARAM NAME=\"OPTION\" VALUE=\"SUBSCRIBE\"></PARAM>\n\t\t\t\t<PARAM NAME=\"REGION\" "
            "VALUE=\"01\"></PARAM>\n\t\t\t\t<PARAM NAME=\"DEALER\" VALUE=\"12345\"></PARAM>\n\t\t\t\t<DATA></DATA>"
            "\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>");

  ASSERT_EQ(Read(Request(" NAME=\"ListOrder\"", "<SUBJECT>Rekonstruktion</SUBJECT><SENDURL>u</SENDURL>"
                                                "<SERVICE>SPAREPARTORDER</SERVICE><BRANDIDS>VASC</BRANDIDS><X/>"),
                 request),
            OrderInfoCommand::Reconstruction);
  EXPECT_EQ(request.brandIds, "VASC");
  EXPECT_TRUE(request.isSparePart());
  EXPECT_EQ(request.body,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n\t<MESSAGE>\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"ListOrder\">"
            "\n\t\t\t\t<X></X>\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>");
}

TEST(OrderInfoRequestTest, SparePartServicesBeginWithTheNineLetters) {
  for (const auto& [service, spare] : {std::pair<const char*, bool>{"SparepartOrder", true},
                                      {"SPAREPART", true}, {"sparepar", false}, {"WorkshopOrder", false},
                                      {"", false}, {" SPAREPART", false}}) {
    OrderInfoRequest request;
    request.service = service;
    EXPECT_EQ(request.isSparePart(), spare) << service;
  }
}

}  // namespace
