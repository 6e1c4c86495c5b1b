// Shared fixture of the sweep application's host tests: fresh fakes and an empty results table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_bios.h"
#include "fake_sweep_io.h"
#include "fake_sweep_signal.h"
#include "main.h"

class MainUnit : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_sweep_io();
        fake::reset_signal();
        std::memset(results, 0, sizeof results);
        results_count = 0;
    }

    // The bytes of a file on the fake disk, by its 11-byte directory name ("FREQ000 CSV").
    static std::string file_text(const std::string& dir_name) {
        auto it = fake::files().find(dir_name);
        if (it == fake::files().end()) return {};
        return std::string(it->second.data.begin(), it->second.data.end());
    }

    // Every text drawn on the status row (x 0, y 0), in order.
    static std::vector<std::string> status_texts() {
        std::vector<std::string> out;
        for (const auto& t : fake::texts())
            if (t.x == 0 && t.y == 0) out.push_back(t.text);
        return out;
    }
};

// What the text routine shows of the 71-space blanking text: its first 54 characters.
inline const std::string BLANK_SHOWN(54, ' ');
