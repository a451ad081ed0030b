#include "order_file_writer.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "testsupport/testsupport.h"
#include "toolkit/xml.h"

namespace {

const std::string kHeader4711 = "4711_001" + std::string(14, ' ') + "DMS" + std::string(75, ' ') + "\r\n";

std::string Request(const std::string& data) {
  return "<?xml version=\"1.0\"?>\n<MESSAGE DTD=\"XMLMSG\"><COMMAND><REQUEST NAME=\"NewOrder\" ID=\"9\">"
         "<PARAM NAME=\"BRAND_ID\" VALUE=\"V\"/><DATA>" +
         data + "</DATA></REQUEST></COMMAND></MESSAGE>";
}

std::string Part(const std::string& number, const std::string& text, const std::string& stocks,
                 const std::string& extra = "") {
  return "<SPAREPART><SPAREPART_NO>" + number + "</SPAREPART_NO><INVOICE_TEXT>" + text +
         "</INVOICE_TEXT><STOCKS>" + stocks + "</STOCKS>" + extra + "</SPAREPART>";
}

std::string Line(const std::string& number, const std::string& text, const std::string& quantity,
                 const std::string& amount, const std::string& group) {
  return "e\tV\t \t" + number + "\t" + text + "\t\t\t" + quantity + "\t \t" + amount + "\t" + group +
         "\t\t\t4711\t \t \t \t  \t\r\n";
}

// The request text as WriteOrderFile hands it back: the tree written anew.
std::string Written(const std::string& request_text) {
  OwnCZuvaXml document;
  document.Parse(request_text);
  std::string out;
  document.root.Write(out, 0);
  return out;
}

TEST(FormatAmount, DecimalCommaRightAlignedInElevenCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "       0,00"},           {"12.5", "       12,5"},         {"1234.56", "    1234,56"},
      {"12.", "       12,0"},        {"7", "          7"},           {"12345678901", "12345678901"},
      {"123456789012.50", "56789012,50"},  // cut to its last 11 characters
      {"1.000.50", "   1,000,50"},
  };
  for (const auto& [price, amount] : cases) EXPECT_EQ(amount, FormatAmount(price)) << price;
}

TEST(OrderFileHeader, ReferenceStatusColumnAndMarker) {
  EXPECT_EQ(kHeader4711.substr(0, 100), OrderFileHeader("4711_001"));
  // A reference of more than 22 characters loses its characters 23 to 25 to "DMS".
  EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVDMSZ" + std::string(74, ' '), OrderFileHeader("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

class WriteOrderFileTest : public ::testing::Test {
 protected:
  OrderFileResult Write(std::string& request_text) {
    return WriteOrderFile("4711_001", path_, "4711", request_text);
  }
  std::string FileBytes() const { return testsupport::ReadFileBytes(path_); }
  bool FileThere() const { return testsupport::FileExists(path_); }

  testsupport::TempDir folder_;
  std::string path_ = folder_.Path("4711_001.vz");
};

TEST_F(WriteOrderFileTest, LinesInReverseRequestOrderWithAllFieldForms) {
  std::string request = Request(
      "<ORDER_REF>4711</ORDER_REF>" +
      Part("A1", "First", "1", "<SPAREPART_GROUP>7</SPAREPART_GROUP><PRICE AMOUNT=\"net\">1.00</PRICE>"
                              "<PRICE AMOUNT=\"total\">12.5</PRICE><PRICE AMOUNT=\"TOTAL\">99</PRICE>") +
      Part("B22", "Second &amp; more", "20", "<SPAREPART_GROUP>12</SPAREPART_GROUP>") +
      Part("12345678901234", std::string(99, 'x'), "999", "<PRICE AMOUNT=\"TOTAL\"></PRICE>"));
  const std::string remaining =
      Written(Request("<ORDER_REF>4711</ORDER_REF>"));

  ASSERT_EQ(OrderFileResult::kWritten, Write(request));
  EXPECT_EQ(kHeader4711 + Line("12345678901234", std::string(99, 'x'), "999", "       0,00", "  ") +
                Line("B22", "Second & more", " 20", "       0,00", "12") +
                Line("A1", "First", "  1", "       12,5", " 7"),
            FileBytes());
  EXPECT_EQ(remaining, request);
}

// Each rejected line stays in the request handed back; the others are written.
TEST_F(WriteOrderFileTest, RejectedLinesStayInTheRequest) {
  const std::string rejected[] = {
      "<SPAREPART><INVOICE_TEXT>x</INVOICE_TEXT><STOCKS>1</STOCKS></SPAREPART>",
      "<SPAREPART><SPAREPART_NO>R2</SPAREPART_NO><STOCKS>1</STOCKS></SPAREPART>",
      "<SPAREPART><SPAREPART_NO>R3</SPAREPART_NO><INVOICE_TEXT>x</INVOICE_TEXT></SPAREPART>",
      Part("R4", "quantity too long", "1000"),
      Part("R5", "group too long", "1", "<SPAREPART_GROUP>123</SPAREPART_GROUP>"),
      Part("123456789012345", "part number too long", "1"),
      Part("R7", std::string(100, 'y'), "1"),
      Part("R8", "tab\tinside", "1"),
      Part("R9", "line\nbreak", "1"),
      Part("R10", "price with a line break", "1", "<PRICE AMOUNT=\"TOTAL\">1\r\n2</PRICE>"),
  };
  for (const std::string& bad : rejected) {
    SCOPED_TRACE(bad);
    std::string request = Request("<ORDER_REF>4711</ORDER_REF>" + Part("OK", "good", "2") + bad);
    ASSERT_EQ(OrderFileResult::kLinesRejected, Write(request));
    EXPECT_EQ(kHeader4711 + Line("OK", "good", "  2", "       0,00", "  "), FileBytes());
    EXPECT_EQ(Written(Request("<ORDER_REF>4711</ORDER_REF>" + bad)), request);
    std::remove(path_.c_str());
  }
}

TEST_F(WriteOrderFileTest, OnlyLineRejectedLeavesNoFile) {
  const std::string bad = "<SPAREPART><SPAREPART_NO>A</SPAREPART_NO><STOCKS>1</STOCKS></SPAREPART>";
  std::string request = Request("<ORDER_REF>4711</ORDER_REF>" + bad);
  EXPECT_EQ(OrderFileResult::kLinesRejected, Write(request));
  EXPECT_FALSE(FileThere());
  EXPECT_EQ(Written(Request("<ORDER_REF>4711</ORDER_REF>" + bad)), request);
}

TEST_F(WriteOrderFileTest, UnusableRequestsLeaveFileAndTextAlone) {
  const std::pair<std::string, OrderFileResult> cases[] = {
      {"<MESSAGE><COMMAND><REQUEST><DATA>" + Part("A", "b", "1") + "</DATA></REQUEST></COMMAND></MESSAGE>",
       OrderFileResult::kNotParsed},
      {Request("<ORDER_REF>4711</ORDER_REF>"), OrderFileResult::kIncomplete},
      {"<?xml version=\"1.0\"?><MESSAGE><COMMAND><REQUEST NAME=\"NewOrder\"/></COMMAND></MESSAGE>",
       OrderFileResult::kIncomplete},
      {"<?xml version=\"1.0\"?><MESSAGE><REQUEST><DATA>" + Part("A", "b", "1") + "</DATA></REQUEST></MESSAGE>",
       OrderFileResult::kIncomplete},
  };
  for (const auto& [text, result] : cases) {
    std::string request = text;
    EXPECT_EQ(result, Write(request)) << text;
    EXPECT_EQ(text, request);
    EXPECT_FALSE(FileThere());
  }
}

TEST_F(WriteOrderFileTest, ExistingFileIsNeverOverwritten) {
  testsupport::WriteFileBytes(path_, "taken");
  const std::string text = Request("<ORDER_REF>4711</ORDER_REF>" + Part("A", "b", "1"));
  std::string request = text;
  EXPECT_EQ(OrderFileResult::kFileExists, Write(request));
  EXPECT_EQ("taken", FileBytes());
  EXPECT_EQ(text, request);
}

// A folder that cannot hold the file is reported before rejected lines.
TEST(WriteOrderFile, FolderThatCannotHoldTheFile) {
  testsupport::TempDir folder;
  const std::string orders[] = {
      Request("<ORDER_REF>4711</ORDER_REF>" + Part("A", "b", "1")),
      Request("<ORDER_REF>4711</ORDER_REF>" + Part("A", "b", "1000")),  // its only line rejected
  };
  for (const std::string& text : orders) {
    std::string request = text;
    EXPECT_EQ(OrderFileResult::kNotCreated,
              WriteOrderFile("4711_001", folder.Path("missing/4711_001.vz"), "4711", request))
        << text;
    EXPECT_EQ(text, request);
  }
}

// Lets writes fail once a file would grow beyond `bytes`, as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
};

// A file that was created but could not be written whole is removed, and the
// failure is not mistaken for another request having taken the name.
TEST_F(WriteOrderFileTest, FileThatCannotBeWrittenWholeLeavesNoTrace) {
  const std::string text = Request("<ORDER_REF>4711</ORDER_REF>" + Part("A", "b", "1"));
  std::string request = text;
  OrderFileResult result = OrderFileResult::kWritten;
  {
    ScopedFileSizeLimit limit(50);
    result = Write(request);
  }
  EXPECT_EQ(OrderFileResult::kNotCreated, result);
  EXPECT_FALSE(FileThere());
  EXPECT_EQ(text, request);
}

}  // namespace
