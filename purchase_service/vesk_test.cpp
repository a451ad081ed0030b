// Program tests: build/bin/Vesk run as the web server runs it, in a sandbox
// with a catalogue installation; whole replies and order files compared.
#include "testsupport/vesk_test_fixture.h"

namespace {

// ----- start, reader, AliveTest

std::string AliveTestReply(const std::string& id) {
  std::string host;
  platform::GetHostName(host);
  std::string methods;
  for (const char* method : {"AliveTest", "GetStatus", "NewOrder", "DeleteOrder"}) {
    methods += Leaf(6, "METHOD", method, " VERSION=\"1.4.0.0\"");
  }
  return ResultReply(
      "  NAME=\"AliveTest\" DTD=\"\" VERSION=\"\" ID=\"" + id + "\"",
      Leaf(5, "APPLICATION", "", " HOSTNAME=\"" + host + "\" NAME=\"ZUVA\" VERSION=\"6.4\" VENDOR=\"Brenlo\"") +
          Element(5, "SERVICE", methods, " NAME=\"PartsPurchase\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\""));
}

TEST_F(VeskTest, AliveTestDescribesTheService) {
  EXPECT_EQ(AliveTestReply("5"), Run(Request("AliveTest", "5", "")).out);
  // AliveTest is searched first in the whole attribute text, the ID included.
  EXPECT_EQ(AliveTestReply("AliveTest"), Run(Request("GetStatus", "AliveTest", Param("ORDER_REF", "X"))).out);
}

TEST_F(VeskTest, RequestsWithoutAKnownCommand) {
  const std::string long_id(300, 'i');
  const std::pair<std::string, std::string> cases[] = {
      {Request("CancelOrder", "8", Param("ORDER_REF", "4711_001")), "8"},
      {"<MESSAGE><COMMAND><REQUEST NAME=\"GetStatus\" ID=\"8\"/></COMMAND></MESSAGE>", ""},  // no declaration
      {"<?xml version=\"1.0\"?><MESSAGE><REQUEST NAME=\"GetStatus\" ID=\"8\"/></MESSAGE>", ""},
      {"<?xml version=\"1.0\"?><MESSAGE><COMMAND/></MESSAGE>", ""},
      // The request ID is cut to its 191 characters.
      {Request("CancelOrder", long_id, ""), long_id.substr(0, 191)},
      // ... never inside an entity reference, which would break the reply.
      {Request("CancelOrder", long_id.substr(0, 188) + "&amp;", ""), long_id.substr(0, 188)},
      {Request("CancelOrder", long_id.substr(0, 186) + "&amp;", ""), long_id.substr(0, 186) + "&amp;"},
  };
  for (const auto& [body, id] : cases) {
    const RunResult result = Run(body);
    EXPECT_EQ(0, result.exitCode) << result;
    EXPECT_EQ(ExceptionReply(id, "ZUV1003E", "Methode not implemented"), result.out) << body;
  }
}

TEST_F(VeskTest, GetRequestIsRefused) {
  const RunResult result = Run("", {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", testsupport::kUnset}});
  EXPECT_EQ(ExceptionReply("0", "ZUV0202E", "Request : message not readable"), result.out) << result;
}

// A body shorter than announced gets no reply at all (its sender is gone); an
// empty one is told that it cannot be read, as a GET is.
TEST_F(VeskTest, BodyThatCannotBeReadGetsNoReplyAnEmptyOneIsRefused) {
  const RunResult short_body = Run(OrderRequest("GetStatus", "4711_001"), {{"CONTENT_LENGTH", "100000"}});
  EXPECT_EQ(0, short_body.exitCode) << short_body;
  EXPECT_EQ("", short_body.out);
  const RunResult no_body = Run("");
  EXPECT_EQ(0, no_body.exitCode) << no_body;
  EXPECT_EQ(ExceptionReply("0", "ZUV0202E", "Request : message not readable"), no_body.out) << no_body;
}

TEST_F(VeskTest, DebugLogHoldsRequestAndReplyWithCrLf) {
  sandbox_.WriteFile("settings/Vesk.ini", "[Settings]\r\nDebug=1\r\n");
  const std::string body = OrderRequest("GetStatus", "4711_001");
  const RunResult result = Run(body);
  const std::string reply = result.out.substr(kHeader.size());
  auto crlf = [](std::string text) {
    for (std::size_t pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', pos + 2)) {
      text.replace(pos, 1, "\r\n");
    }
    return text;
  };
  EXPECT_EQ("***********************START Request***********************\r\n" + crlf(body) +
                "\r\n***********************END Request***********************\r\n"
                "***********************START Response***********************\r\n" +
                crlf(reply) + "\r\n***********************END Response***********************\r\n",
            sandbox_.ReadFile("settings/Vesk.dbg"));
}

// ----- order folder

TEST_F(VeskTest, BrandLetterChoosesTheOrderFolder) {
  const std::pair<std::string, std::string> brands[] = {{"V", "VW"}, {"A", "AU"}, {"S", "SE"}, {"C", "SK"}, {"P", "PO"}};
  for (const auto& [letter, code] : brands) {
    sandbox_.WriteFile(OrderFile("R_" + letter + ".vz", code), OrderHeader("R_" + letter));
    EXPECT_EQ(StatusReply("GetStatus", "7", "accepted"), Run(OrderRequest("GetStatus", "R_" + letter, letter)).out)
        << letter;
  }
  // Without BRAND_ID the brand is VW.
  EXPECT_EQ(StatusReply("GetStatus", "7", "accepted"),
            Run(Request("GetStatus", "7", Param("ORDER_REF", "R_V"))).out);
}

TEST_F(VeskTest, VeskIniNamesTheBrandIniWithoutACatalogue) {
  sandbox_.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA");
  sandbox_.WriteFile("brands/audi.ini", "[VARIABLE]\r\nVZ_PATH=" + sandbox_.Path("orders/fallback") + "/\r\n");
  sandbox_.WriteFile("settings/Vesk.ini", "[Settings]\r\nAUDI=" + sandbox_.Path("brands/audi.ini") + "\r\n");
  sandbox_.WriteFile("orders/fallback/F1.vz", OrderHeader("F1"));
  EXPECT_EQ(StatusReply("GetStatus", "7", "accepted"), Run(OrderRequest("GetStatus", "F1", "A")).out);
  // VW has neither a catalogue nor a Vesk.ini entry.
  EXPECT_EQ(ExceptionReply("7", "ZUV0002E", "Internal read error"), Run(OrderRequest("GetStatus", "F1", "V")).out);
}

TEST_F(VeskTest, OrderFolderThatCannotBeReadIsAnError) {
  WriteOrder("4711_001.vz", OrderHeader("4711_001"));
  const std::string error = ExceptionReply("7", "ZUV0002E", "Internal read error");
  for (const char* command : {"GetStatus", "DeleteOrder"}) {
    EXPECT_EQ(error, Run(OrderRequest(command, "4711_001", "v")).out) << "brand letters are case-sensitive";
    EXPECT_EQ(error, Run(OrderRequest(command, "4711_001", "X")).out);
  }
  EXPECT_EQ(ExceptionReply("42", "ZUV0002E", "Internal read error"),
            Run(NewOrderRequest(OrderData("4711", SparePart("A", "b", "1")), Param("BRAND_ID", "v"))).out);
  EXPECT_TRUE(OrderExists("4711_001.vz"));
  EXPECT_EQ(std::vector<std::string>{"4711_001.vz"}, OrderFiles());

  sandbox_.WriteFile("catalogue/PROGRAM/NEW/PROG2/zuva_VW.ini", "[VARIABLE]\r\nOTHER=x\r\n");
  EXPECT_EQ(error, Run(OrderRequest("GetStatus", "4711_001")).out);
}

// ----- GetStatus and DeleteOrder

TEST_F(VeskTest, GetStatusReadsTheStatusColumn) {
  std::string forwarded = OrderHeader("4711_002");
  forwarded[20] = '2';
  WriteOrder("4711_001.vz", OrderHeader("4711_001") + OrderLine("A", "b", "  1", "       0,00", "  ", "4711"));
  WriteOrder("4711_002.vz", forwarded);
  WriteOrder("short.vz", "short\r\n" + std::string(30, '2'));  // only the first line counts
  const std::pair<std::string, std::string> cases[] = {
      {"4711_001", "accepted"}, {"4711_002", "forwarded"}, {"short", "accepted"}, {"4711_003", "deleted"}};
  for (const auto& [order_ref, status] : cases) {
    EXPECT_EQ(StatusReply("GetStatus", "7", status), Run(OrderRequest("GetStatus", order_ref)).out) << order_ref;
  }
}

TEST_F(VeskTest, ParametersAreReadByUpperCasedNameAndTheLastWins) {
  WriteOrder("B.vz", OrderHeader("B"));
  const std::string request = Request(
      "GetStatus", "7", "<PARAM NAME=\"order_ref\" VALUE=\"A\"/><PARAM NAME=\"Order_Ref\" VALUE=\"B\"/><PARAM NAME=\"X\"/>");
  EXPECT_EQ(StatusReply("GetStatus", "7", "accepted"), Run(request).out);
}

TEST_F(VeskTest, DeleteOrderRemovesOnlyOrdersNotYetForwarded) {
  std::string forwarded = OrderHeader("4711_002");
  forwarded[20] = '2';
  WriteOrder("4711_001.vz", OrderHeader("4711_001"));
  WriteOrder("4711_002.vz", forwarded);

  EXPECT_EQ(StatusReply("DeleteOrder", "7", "deleted"), Run(OrderRequest("DeleteOrder", "4711_001")).out);
  EXPECT_FALSE(OrderExists("4711_001.vz"));
  EXPECT_EQ(StatusReply("DeleteOrder", "7", "forwarded"), Run(OrderRequest("DeleteOrder", "4711_002")).out);
  EXPECT_EQ(forwarded, ReadOrder("4711_002.vz"));
  EXPECT_EQ(StatusReply("DeleteOrder", "7", "deleted"), Run(OrderRequest("DeleteOrder", "4711_009")).out);
}

// Order references that are not plain names never reach a path.
TEST_F(VeskTest, OrderReferenceThatIsNoPlainNameIsRefused) {
  sandbox_.WriteFile("orders/secret.vz", OrderHeader("secret"));
  sandbox_.WriteFile("orders/VW/a.b.vz", OrderHeader("a.b"));
  const std::string refused[] = {"../secret", "..", "sub/x", "..\\secret", "a\\b", std::string(50, 'L')};
  for (const std::string& order_ref : refused) {
    for (const char* command : {"GetStatus", "DeleteOrder"}) {
      EXPECT_EQ(ExceptionReply("7", "ZUV1005E", "Missing element"), Run(OrderRequest(command, order_ref)).out)
          << command << " " << order_ref;
    }
  }
  EXPECT_TRUE(sandbox_.Exists("orders/secret.vz"));
  // A single dot is harmless; 49 characters are the reference's capacity.
  EXPECT_EQ(StatusReply("GetStatus", "7", "accepted"), Run(OrderRequest("GetStatus", "a.b")).out);
  EXPECT_EQ(StatusReply("GetStatus", "7", "deleted"), Run(OrderRequest("GetStatus", std::string(49, 'L'))).out);
}

// Access rights do not stop root, so these run Vesk as an ordinary user.
// ----- NewOrder

TEST_F(VeskTest, NewOrderWritesTheOrderFile) {
  const std::string request = NewOrderRequest(OrderData(
      "4711", SparePart("1K0615301", "Brake disc &amp; pad", "2",
                        Leaf(6, "SPAREPART_GROUP", "6") + Leaf(6, "PRICE", "9.9", " AMOUNT=\"NET\"") +
                            Leaf(6, "PRICE", "123.45", " AMOUNT=\"Total\"")) +
                  SparePart("N0123", "Screw", "10")));
  const RunResult result = Run(request);
  EXPECT_EQ(OrderRefReply("4711_001"), result.out) << result;
  EXPECT_EQ(OrderHeader("4711_001") + OrderLine("N0123", "Screw", " 10", "       0,00", "  ", "4711") +
                OrderLine("1K0615301", "Brake disc & pad", "  2", "     123,45", " 6", "4711"),
            ReadOrder("4711_001.vz"));
}

TEST_F(VeskTest, NewOrderWritesTheLiteralInvoiceText) {
  const std::pair<std::string, std::string> cases[] = {
      // INVOICE_TEXT as sent, text in the order file
      {"<![CDATA[Disc <front> & rear]]>", "Disc <front> & rear"},
      {"Pad &amp; <![CDATA[<b>&amp;]]>]]&gt;", "Pad & <b>&amp;]]>"},
  };
  int number = 0;
  for (const auto& [sent, written] : cases) {
    const std::string order_ref = "4711_00" + std::to_string(++number);
    EXPECT_EQ(OrderRefReply(order_ref), Run(NewOrderRequest(OrderData("4711", SparePart("A", sent, "1")))).out)
        << sent;
    EXPECT_EQ(OrderHeader(order_ref) + OrderLine("A", written, "  1", "       0,00", "  ", "4711"),
              ReadOrder(order_ref + ".vz"))
        << sent;
  }
}

TEST_F(VeskTest, NewOrderTakesTheFirstFreeNumber) {
  WriteOrder("4711_001.vz", "one");
  WriteOrder("4711_003.vz", "three");
  const std::string request = NewOrderRequest(OrderData("4711", SparePart("A", "b", "1")));
  EXPECT_EQ(OrderRefReply("4711_002"), Run(request).out);
  EXPECT_EQ(OrderRefReply("4711_004"), Run(request).out);
  EXPECT_EQ("one", ReadOrder("4711_001.vz"));
  EXPECT_EQ("three", ReadOrder("4711_003.vz"));
  EXPECT_EQ(OrderHeader("4711_004") + OrderLine("A", "b", "  1", "       0,00", "  ", "4711"), ReadOrder("4711_004.vz"));
}

// The exception reply hands back the request: DATA stays, PARAMs go.
TEST_F(VeskTest, NewOrderEchoReplyShape) {
  const std::string data = Element(4, "DATA", SparePart("A", "b", "1"));
  const RunResult result = Run(NewOrderRequest(data, Param("BRAND_ID", "V") + Param("ORDER_NO", "4711")));
  EXPECT_EQ(kHeader +
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                "\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">\n"
                "\t\t<RESULT>\n"
                "\t\t\t<RESPONSE NAME=\"NewOrder\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"42\">\n"
                "\t\t\t\t<DATA>\n"
                "\t\t\t\t\t<SPAREPART>\n"
                "\t\t\t\t\t\t<SPAREPART_NO>A</SPAREPART_NO>\n"
                "\t\t\t\t\t\t<INVOICE_TEXT>b</INVOICE_TEXT>\n"
                "\t\t\t\t\t\t<STOCKS>1</STOCKS>\n"
                "\t\t\t\t\t</SPAREPART>\n"
                "\t\t\t\t</DATA>\n"
                "\t\t\t</RESPONSE>\n"
                "\t\t</RESULT>\n"
                "\t\t<EXCEPTION>\n"
                "\t\t\t<ERROR IDREFS=\"42\" LEVEL=\"ERROR\">\n"
                "\t\t\t\t<CODE>ZUV1005E</CODE>\n"
                "\t\t\t\t<TEXT>Missing element</TEXT>\n"
                "\t\t\t</ERROR>\n"
                "\t\t</EXCEPTION>\n"
                "\t</MESSAGE>",
            result.out)
      << "DATA without ORDER_REF has no order number, even with PARAM ORDER_NO";
  EXPECT_TRUE(OrderFiles().empty());
}

TEST_F(VeskTest, NewOrderWithoutUsableOrderIsMissingAnElement) {
  const std::string missing_number[] = {
      OrderData("", SparePart("A", "b", "1")),
      OrderData(std::string(17, '1'), SparePart("A", "b", "1")),  // would reach the status column
      OrderData("../4711", SparePart("A", "b", "1")),
      OrderData("..", SparePart("A", "b", "1")),
      OrderData("a\\b", SparePart("A", "b", "1")),
      OrderData("a\tb", SparePart("A", "b", "1")),
      OrderData("4711", ""),  // no SPAREPART
  };
  for (const std::string& data : missing_number) {
    EXPECT_EQ(EchoReply(data, "ZUV1005E", "Missing element"), Run(NewOrderRequest(data)).out) << data;
  }
  // Without DATA the PARAM ORDER_NO is the order number, and the writer finds no DATA.
  const std::string no_data = NewOrderRequest("", Param("BRAND_ID", "V") + Param("ORDER_NO", "4711"));
  EXPECT_EQ(EchoReply("", "ZUV1005E", "Missing element"), Run(no_data).out);
  EXPECT_TRUE(OrderFiles().empty());
  EXPECT_FALSE(sandbox_.Exists("orders/4711_001.vz"));
}

TEST_F(VeskTest, NewOrderOrderNumberOfSixteenCharacters) {
  const std::string number(16, '9');
  const RunResult result = Run(NewOrderRequest(OrderData(number, SparePart("A", "b", "1"))));
  EXPECT_EQ(OrderRefReply(number + "_001"), result.out);
  EXPECT_EQ(OrderHeader(number + "_001") + OrderLine("A", "b", "  1", "       0,00", "  ", number),
            ReadOrder(number + "_001.vz"));
}

// References stay within 20 characters: after _999 a 16-character order
// number has no free reference left.
TEST_F(VeskTest, NewOrderReferenceNeverReachesTheStatusColumn) {
  const std::string number(16, '8');
  for (int n = 1; n <= 999; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "%s_%.3d.vz", number.c_str(), n);
    WriteOrder(name, "");
  }
  const std::string data = OrderData(number, SparePart("A", "b", "1"));
  EXPECT_EQ(EchoReply(data, "ZUV0003E", "Internal save error"), Run(NewOrderRequest(data)).out);
  EXPECT_EQ(999u, OrderFiles().size());
}

TEST_F(VeskTest, NewOrderRejectedLinesAreEchoed) {
  const std::string rejected = SparePart("B", "quantity too long", "1000") +
                               SparePart("123456789012345", "part number too long", "1");
  const std::string data = OrderData("4711", SparePart("A", "good", "1") + rejected);
  EXPECT_EQ(EchoReply(OrderData("4711", rejected), "ZUV1005E", "Missing element"), Run(NewOrderRequest(data)).out);
  EXPECT_EQ(OrderHeader("4711_001") + OrderLine("A", "good", "  1", "       0,00", "  ", "4711"),
            ReadOrder("4711_001.vz"));

  // When no line is accepted there is no file.
  EXPECT_EQ(EchoReply(OrderData("4712", rejected), "ZUV1005E", "Missing element"),
            Run(NewOrderRequest(OrderData("4712", rejected))).out);
  EXPECT_FALSE(OrderExists("4712_001.vz"));
}

// The save error comes first, also for an order whose every line is rejected.
TEST_F(VeskTest, NewOrderFileThatCannotBeCreated) {
  fs::remove_all(sandbox_.Path("orders/VW"));
  for (const std::string& data : {OrderData("4711", SparePart("A", "b", "1")),
                                  OrderData("4711", SparePart("A", "b", "1000"))}) {
    EXPECT_EQ(EchoReply(data, "ZUV0003E", "Internal save error"), Run(NewOrderRequest(data)).out) << data;
  }
}

// Requests for the same order number at the same moment each get a reference
// of their own and a complete file.
TEST_F(VeskTest, ConcurrentNewOrdersGetDistinctReferences) {
  constexpr int kRounds = 4;
  constexpr int kParallel = 8;
  const std::string request = NewOrderRequest(OrderData("4711", SparePart("A", "b", "1")));
  std::set<std::string> references;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RunResult> results(kParallel);
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) threads.emplace_back([&, i] { results[i] = Run(request); });
    for (std::thread& thread : threads) thread.join();
    for (const RunResult& result : results) {
      const std::size_t start = result.out.find("<ORDER_REF>");
      ASSERT_NE(std::string::npos, start) << result;
      const std::string order_ref = result.out.substr(start + 11, 8);
      EXPECT_TRUE(references.insert(order_ref).second) << "reference given twice: " << order_ref;
      EXPECT_EQ(OrderRefReply(order_ref), result.out);
      EXPECT_EQ(OrderHeader(order_ref) + OrderLine("A", "b", "  1", "       0,00", "  ", "4711"),
                ReadOrder(order_ref + ".vz"));
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(kRounds * kParallel), OrderFiles().size());
}

}  // namespace
