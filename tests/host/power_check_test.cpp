// The power check before an update, over the simulated host's power status:
// every branch, the threshold's both sides, and the texts the dialog shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/power_check.h"
#include "host_fixture.h"

namespace {

struct PowerCase {
  const char* label;
  std::uint8_t acLine;
  std::uint8_t batteryPercent;
  std::uint32_t error;  // the query fails with it
  PowerVerdict verdict;
};

class PowerCheck : public SimFixture, public ::testing::WithParamInterface<PowerCase> {};

// Formats each verdict as well, since an empty text has to mean Fine and nothing else: the last
// check compares the two conditions, so advice without a text fails just as a text without advice
// does.
TEST_P(PowerCheck, JudgesTheSupply) {
  const PowerCase& c = GetParam();
  world->host.power = {c.acLine, c.batteryPercent, c.error};
  const PowerAdvice advice = CheckPowerForUpdate();
  EXPECT_EQ(advice.verdict, c.verdict);
  char text[512];
  FormatPowerAdvice(advice, text, sizeof text);
  EXPECT_EQ(std::string(text).empty(), c.verdict == PowerVerdict::Fine) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Supplies, PowerCheck,
    ::testing::Values(PowerCase{"mains", 1, 255, 0, PowerVerdict::Fine},
                      PowerCase{"mains_charging_a_low_battery", 1, 3, 0, PowerVerdict::Fine},
                      PowerCase{"line_unknown", 255, 3, 0, PowerVerdict::Fine},
                      PowerCase{"not_told", 0, 3, 21, PowerVerdict::Fine},
                      PowerCase{"battery_empty", 0, 0, 0, PowerVerdict::TooLow},
                      PowerCase{"battery_just_below", 0, 9, 0, PowerVerdict::TooLow},
                      PowerCase{"battery_at_the_threshold", 0, 10, 0, PowerVerdict::AdviseCharger},
                      PowerCase{"battery_full", 0, 100, 0, PowerVerdict::AdviseCharger},
                      PowerCase{"battery_charge_unknown", 0, 255, 0, PowerVerdict::AdviseCharger}),
    ByLabel());

TEST(PowerAdviceText, SaysWhyAndWhatToDo) {
  char text[512];
  FormatPowerAdvice({PowerVerdict::TooLow, 7}, text, sizeof text);
  EXPECT_EQ(std::string(text),
            "Компьютер работает от батареи, и ее заряд всего 7 %. Если батарея разрядится во время обновления, "
            "модем может перестать работать.\r\n\r\nПодключите к компьютеру зарядное устройство и снова нажмите "
            "кнопку \"Обновить модем\".");
  FormatPowerAdvice({PowerVerdict::AdviseCharger, 64}, text, sizeof text);
  EXPECT_EQ(std::string(text),
            "Заряд батареи: 64 %. Подключите зарядное устройство до начала обновления, чтобы компьютер не "
            "выключился, пока обновляется модем.\r\n\r\n");
  FormatPowerAdvice({PowerVerdict::AdviseCharger, 255}, text, sizeof text);
  EXPECT_EQ(std::string(text),
            "Компьютер работает от батареи. Подключите зарядное устройство до начала обновления, чтобы "
            "компьютер не выключился, пока обновляется модем.\r\n\r\n");
  FormatPowerAdvice({PowerVerdict::Fine, 64}, text, sizeof text);
  EXPECT_EQ(std::string(text), "");
}

TEST(PowerAdviceText, IsCutToItsBuffer) {
  char text[8];
  // With the buffer filled beforehand, the closing zero can only come from the call. Seven bytes
  // of text and that zero fill the eight.
  std::memset(text, 'X', sizeof text);
  FormatPowerAdvice({PowerVerdict::TooLow, 7}, text, sizeof text);
  EXPECT_EQ(std::string(text).size(), 7u);
}

}  // namespace
