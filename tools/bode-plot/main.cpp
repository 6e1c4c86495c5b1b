// bode-plot: figures, reference check, a Bode chart and a plain CSV from the analyser's saved
// sweep tables.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bode_chart.h"
#include "command_line.h"
#include "points_csv.h"
#include "reference_check.h"
#include "report.h"
#include "response_analysis.h"
#include "sweep_file.h"

namespace {

// These are the statuses that USAGE lists, so a change here needs one there.
constexpr int EXIT_OK = 0;
constexpr int EXIT_REFERENCE_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;

// The text comparison catches equal names of files that do not exist yet, which equivalent cannot
// match; equivalent catches two spellings of one existing file, such as a.csv and ./a.csv. With ec
// given, a failure to look up a file counts as different and does not throw.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a, b, ec);
}

// Every input is read and checked before anything is drawn, so bad input writes nothing.
int run(const bode::Options& opt) {
    // The converted points never replace a sweep that is read, nor the chart.
    if (opt.csv) {
        std::vector<std::string> read = opt.inputs;
        if (opt.reference) read.push_back(*opt.reference);
        if (opt.output) read.push_back(*opt.output);
        for (const std::string& other : read) {
            if (same_file(*opt.csv, other)) {
                std::cerr << "bode-plot: --csv " << *opt.csv << " would replace " << other << "\n";
                return EXIT_BAD_INPUT;
            }
        }
    }

    std::vector<bode::Sweep> sweeps;
    bool bad = false;
    for (const std::string& path : opt.inputs) {
        try {
            sweeps.push_back(bode::read_sweep_file(path));
        } catch (const bode::InputError& e) {
            // Reading goes on after a bad file, so one run reports each input that fails; the
            // return waits until the reference has been tried too.
            std::cerr << "bode-plot: " << e.what() << "\n";
            bad = true;
        }
    }
    std::optional<bode::Sweep> reference;
    if (opt.reference) {
        try {
            reference = bode::read_sweep_file(*opt.reference);
        } catch (const bode::InputError& e) {
            std::cerr << "bode-plot: " << e.what() << "\n";
            bad = true;
        }
    }
    if (bad) return EXIT_BAD_INPUT;

    // Stays empty without a reference; otherwise entry i belongs to sweeps[i], because a
    // comparison that throws ends the run before the two are used together.
    std::vector<bode::ReferenceResult> comparisons;
    if (reference) {
        for (const bode::Sweep& s : sweeps) {
            try {
                comparisons.push_back(bode::compare_with_reference(s, *reference, opt.tolerance_db));
            } catch (const bode::InputError& e) {
                std::cerr << "bode-plot: " << e.what() << "\n";
                bad = true;
            }
        }
        if (bad) return EXIT_BAD_INPUT;
    }

    // Filled completely before the chart code takes addresses of its elements; a push_back after
    // that could move them and leave the series pointing at freed memory.
    std::vector<bode::Markers> markers;
    for (const bode::Sweep& s : sweeps) markers.push_back(bode::analyse(s));
    std::optional<bode::Markers> reference_markers;
    if (reference) reference_markers = bode::analyse(*reference);

    bode::print_phase_note(std::cout);
    for (std::size_t i = 0; i < sweeps.size(); ++i) bode::print_markers(std::cout, sweeps[i], markers[i], opt.margins);

    bool passed = true;
    for (std::size_t i = 0; i < comparisons.size(); ++i) {
        bode::print_comparison(std::cout, sweeps[i], *reference, comparisons[i]);
        passed = passed && comparisons[i].passed();
    }

    // The figures are printed by now, so a failed chart costs only the files: the return below
    // also skips the CSV.
    if (opt.output) {
        std::vector<bode::ChartSeries> series;
        for (std::size_t i = 0; i < sweeps.size(); ++i) series.push_back({&sweeps[i], &markers[i], false});
        if (reference) series.push_back({&*reference, &*reference_markers, true});
        try {
            bode::write_chart(series, *opt.output, opt.format);
        } catch (const std::exception& e) {
            std::cerr << "bode-plot: " << e.what() << "\n";
            return EXIT_BAD_INPUT;
        }
        std::cout << "wrote " << *opt.output << "\n";
    }
    if (opt.csv) {
        try {
            // parse_command_line accepts --csv with exactly one input, so front() is that sweep.
            bode::write_points_csv(sweeps.front(), *opt.csv);
        } catch (const std::exception& e) {
            std::cerr << "bode-plot: " << e.what() << "\n";
            return EXIT_BAD_INPUT;
        }
        std::cout << "wrote " << *opt.csv << "\n";
    }
    // A reference mismatch decides the exit status only here, after the chart and the CSV are
    // written, so a failing sweep can still be looked at.
    return passed ? EXIT_OK : EXIT_REFERENCE_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    bode::Options opt;
    try {
        opt = bode::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const bode::UsageError& e) {
        std::cerr << "bode-plot: " << e.what() << "\n" << bode::USAGE;
        return EXIT_BAD_INPUT;
    }
    int status = EXIT_OK;
    if (opt.help)
        std::cout << bode::USAGE;
    else
        status = run(opt);
    // Figures that never reached their reader (a full disk, a closed pipe) are an I/O error too.
    if (!std::cout.flush()) {
        std::cerr << "bode-plot: cannot write the standard output\n";
        // Replaces the status from run, so lost output gives 2 even when the reference check had
        // given 1.
        return EXIT_BAD_INPUT;
    }
    return status;
}
