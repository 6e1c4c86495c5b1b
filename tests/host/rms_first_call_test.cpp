// measure_vrms's first calls in a fresh process: the input range starts at 4, as start-up sets it,
// and stays there while the peak-to-peak lies within 20..230. Alone in its binary, so nothing has
// moved the range before.
#include <gtest/gtest.h>

#include <vector>

#include "BIOS.h"
#include "fake_bios.h"
#include "fake_registers.h"
#include "rms_measurement.h"
#include "rms_test_device.h"

namespace {

using device::Tone;

TEST(FirstCall, RangeStartsAt4) {
    fake::reset();
    fake::reset_registers();
    __Set(SET_CH_A_RANGE, 4);  // start-up's setting
    int ptp_now = 20;
    device::install(device::Options{}, [&ptp_now](int, int r) {
        return r == 4 ? Tone::with_ptp(ptp_now) : Tone::with_ptp(r < 2 ? 250 : 120);
    });
    for (int ptp : {20, 230}) {
        SCOPED_TRACE(ptp);
        ptp_now = ptp;
        fake::clear_calls();
        float v = measure_vrms(1000, nullptr);
        for (const auto& c : fake::calls()) EXPECT_NE(c.args[0], SET_CH_A_RANGE) << "no search";
        // Scaled with record 4: the rms of the same signal, times record 4's SCALE.
        int same_ptp;
        float rms;
        measure_rms(1000, &same_ptp, &rms, nullptr);
        EXPECT_EQ(same_ptp, ptp);
        EXPECT_EQ(v, ((float)fake::y_attr_table()[4].SCALE * rms) / 1000000.0f);
    }
    ptp_now = 231;
    fake::clear_calls();
    measure_vrms(1000, nullptr);
    EXPECT_EQ(fake::sets_of(SET_CH_A_RANGE), (std::vector<uint32_t>{4, 0, 1, 2}));
}

}  // namespace
