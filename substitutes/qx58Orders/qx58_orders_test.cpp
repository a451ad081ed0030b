// The stand-in import library: where an order file goes and what is logged.
#include "qx58_orders.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/testsupport.h"

namespace {

class Qx58OrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFileBytes(Path("import/order-1.xml"), "<Order/>");
    testsupport::WriteFileBytes(Path("imported/.keep"), "");
  }
  std::string Path(const std::string& relative) const { return temp_.Path(relative); }
  std::string BrandIni(const std::string& variables) {
    testsupport::WriteFileBytes(Path("zuva_VW.ini"), "[VARIABLE]\r\n" + variables);
    return Path("zuva_VW.ini");
  }

  testsupport::TempDir temp_;
};

TEST_F(Qx58OrdersTest, MovesTheOrderIntoTheImportedFolderAndLogsIt) {
  const std::string ini = BrandIni("SELV_PATH=" + Path("import/") + "\r\nSELV_IMPORTED=%SELV_PATH%../imported\r\n");
  ASSERT_EQ(AddFile2Pseudo(Path("import/order-1.xml").c_str(), ini.c_str(), 0), 1);
  EXPECT_FALSE(testsupport::FileExists(Path("import/order-1.xml")));
  EXPECT_EQ(testsupport::ReadFileBytes(Path("import/../imported/order-1.xml")), "<Order/>");
  EXPECT_EQ(testsupport::ReadFileBytes(Path("imported/qx58Orders.log")),
            "Imported " + Path("import/order-1.xml") + " as " + Path("import/../imported/order-1.xml") + " (" +
                ini + ")\n");
}

TEST_F(Qx58OrdersTest, FailsAndKeepsTheOrderWithoutAnImportedFolder) {
  for (const std::string& variables : {std::string(), "SELV_IMPORTED=" + Path("missing") + "\r\n"}) {
    const std::string ini = BrandIni(variables);
    EXPECT_EQ(AddFile2Pseudo(Path("import/order-1.xml").c_str(), ini.c_str(), 0), 0) << variables;
    EXPECT_EQ(testsupport::ReadFileBytes(Path("import/order-1.xml")), "<Order/>");
  }
  const std::string ini = BrandIni("SELV_IMPORTED=" + Path("imported") + "\r\n");
  EXPECT_EQ(AddFile2Pseudo(Path("import/no-such-order.xml").c_str(), ini.c_str(), 0), 0);
  EXPECT_EQ(AddFile2Pseudo(nullptr, ini.c_str(), 0), 0);
  EXPECT_FALSE(testsupport::FileExists(Path("imported/qx58Orders.log")));
}

}  // namespace
