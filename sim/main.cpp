// ds203-sim: runs a firmware image on the simulated DS203 with a circuit under test between the
// signal output and input A, as a user without the instrument would try it.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "actions.h"
#include "command_line.h"
#include "device.h"
#include "elf_image.h"
#include "machine.h"
#include "output_target.h"
#include "scenario_device.h"
#include "window_session.h"

namespace {

constexpr int EXIT_DONE = 0, EXIT_BAD_ARGUMENT = 2, EXIT_FAULTED = 3, EXIT_TIME_LIMIT = 4;

int fail(const std::string& message) {
    std::fprintf(stderr, "ds203-sim: %s\n", message.c_str());
    return EXIT_BAD_ARGUMENT;
}

// The files the run writes besides the disk's, opened before it starts.
struct Outputs {
    std::string screen_path;
    host_files::OutputTarget screen, trace, profile, costs;
    std::string command;  // the run's command line, for the cost table's header
};

int simulate(const std::optional<ds203::CommandLine>& cl, const ds203::ElfImage& image, Outputs& out,
             std::chrono::steady_clock::time_point started);

int run(int argc, char** argv) {
    using namespace ds203;
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    const std::optional<CommandLine> cl = parse_command_line(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!cl) return fail(error + "\n" + usage_hint());
    if (cl->help) {
        std::fputs(usage(), stdout);
        return EXIT_DONE;
    }

    const std::optional<ElfImage> image = ElfImage::load(cl->image, error);
    if (!image) return fail(error);

    std::error_code ec;
    std::filesystem::create_directories(cl->disk, ec);
    if (ec || !std::filesystem::is_directory(cl->disk)) return fail("cannot create the disk folder " + cl->disk);
    // The folder as a path that holds wherever the reader stands, for "disk: NAME written" lines.
    if (!cl->quiet) {
        std::filesystem::path folder = std::filesystem::absolute(cl->disk, ec).lexically_normal();
        if (!folder.has_filename()) folder = folder.parent_path();
        std::printf("disk: folder %s\n", folder.c_str());
    }

    // A bad output path costs no run. Each output is written through a temporary beside it and
    // put in place at the end; the default screen's path lies in the disk folder, where a link
    // is replaced, never followed.
    using Links = host_files::OutputTarget::Links;
    Outputs out;
    out.screen_path = cl->screen.empty() ? (std::filesystem::path(cl->disk) / "screen.png").string() : cl->screen;
    if (!out.screen.open(out.screen_path, cl->screen.empty() ? Links::Replace : Links::Follow, error))
        return fail("cannot write the screen " + out.screen_path + ": " + error);
    if (!cl->trace.empty() && !out.trace.open(cl->trace, Links::Follow, error))
        return fail("cannot write the trace file " + cl->trace + ": " + error);
    if (!cl->profile.empty() && !out.profile.open(cl->profile, Links::Follow, error))
        return fail("cannot write the profile file " + cl->profile + ": " + error);
    if (!cl->measure_costs.empty() && !out.costs.open(cl->measure_costs, Links::Follow, error))
        return fail("cannot write the cost file " + cl->measure_costs + ": " + error);
    out.command = "ds203-sim";
    for (int i = 1; i < argc; ++i) out.command += std::string(" ") + argv[i];

    int status = simulate(cl, *image, out, started);
    // The device and the machine are gone, and with them the trace's last lines.
    for (auto [file, what] : {std::pair{&out.trace, "trace file " + cl->trace}, {&out.profile, "profile file " + cl->profile},
                              {&out.costs, "cost file " + cl->measure_costs}}) {
        if (!file->is_open() || file->commit(error)) continue;
        std::fprintf(stderr, "ds203-sim: cannot write the %s: %s\n", what.c_str(), error.c_str());
        if (status == EXIT_DONE) status = EXIT_BAD_ARGUMENT;
    }
    return status;
}

// The run itself: the device, the machine, and the screen at the end.
int simulate(const std::optional<ds203::CommandLine>& cl, const ds203::ElfImage& image, Outputs& out,
             std::chrono::steady_clock::time_point started) {
    using namespace ds203;
    std::string error;
    DeviceOptions device_options;
    device_options.dut = cl->dut;
    device_options.wiring = cl->wiring;
    device_options.disk_dir = cl->disk;
    device_options.noise_counts = cl->noise;
    device_options.seed = cl->seed;
    device_options.fail = cl->fail;
    device_options.trace = out.trace.stream();
    device_options.report = cl->quiet ? nullptr : stdout;
    ScenarioOptions scenario_options;
    scenario_options.actions = cl->actions;
    scenario_options.report = device_options.report;
    // With --window the keyboard is a user too; the window opens once everything else is sound.
    std::unique_ptr<WindowSession> window;
    if (cl->window) scenario_options.keyboard = [&window](Cycles now) { return window ? window->held_keys(now) : uint16_t(0); };
    // A --call has nobody at the keys: the image runs only the function called (a bad action list
    // is still refused).
    if (!cl->call_name.empty() && !parse_actions(cl->actions, error)) return fail(error);
    const std::unique_ptr<Device> device = cl->call_name.empty()
                                               ? ScenarioDevice::make(device_options, scenario_options, error)
                                               : make_device(device_options, error);
    if (!device) return fail(error);
    std::unique_ptr<PacedDevice> paced;
    if (cl->window) {
        window = WindowSession::open(cl->scale, cl->quiet ? nullptr : stdout, error);
        if (!window) return fail(error);
        paced = std::make_unique<PacedDevice>(*device, *window);
    }

    MachineOptions machine_options;
    machine_options.fast_forward = cl->fast_forward;
    machine_options.interpret = cl->interpret;
    machine_options.emulate_all = cl->emulate_all;
    machine_options.measure_costs = out.costs.is_open();
    // A positive limit is at least one cycle: 0 would mean none.
    if (cl->time_limit > 0) machine_options.time_limit = std::max<Cycles>(1, Cycles(cl->time_limit * double(CORE_HZ)));
    machine_options.trace = out.trace.stream();
    machine_options.profile = out.profile.is_open();
    Machine machine(paced ? *paced : *device, machine_options);
    if (!machine.load(image, error)) return fail(error);
    if (!cl->quiet)
        for (const std::string& note : machine.notes()) std::fprintf(stderr, "ds203-sim: note: %s\n", note.c_str());

    int status = EXIT_DONE;
    if (!cl->call_name.empty()) {
        // The machine stops for its limit exactly when virtual time has reached it.
        const auto failed = [&] {
            const bool limit = machine_options.time_limit != 0 && machine.now() >= machine_options.time_limit;
            return machine.fault() ? EXIT_FAULTED : limit ? EXIT_TIME_LIMIT : EXIT_BAD_ARGUMENT;
        };
        if (!machine.run_to_symbol("main", error)) {
            status = failed();
            std::fprintf(stderr, "ds203-sim: %s\n", error.c_str());
        } else if (const auto r0 = machine.call(cl->call_name, cl->call_args, error)) {
            std::printf("%s returned r0 = 0x%08" PRIX32 " (%" PRId32 ", as float %.9g)\n", cl->call_name.c_str(), *r0,
                        int32_t(*r0), double(Machine::bits_to_float(*r0)));
        } else {
            status = failed();
            std::fprintf(stderr, "ds203-sim: %s\n", error.c_str());
        }
    } else {
        const StopReason reason = machine.run();
        switch (reason) {
            case StopReason::Finished: break;
            case StopReason::Halted:
            case StopReason::Lockup: {
                status = EXIT_FAULTED;
                std::string what = machine.error();
                if (const auto& f = machine.fault()) {
                    char line[160];
                    std::snprintf(line, sizeof line, "%s at PC 0x%08" PRIX32 " (HFSR 0x%08" PRIX32 ", CFSR 0x%08" PRIX32 ")",
                                  f->what.c_str(), f->pc, f->hfsr, f->cfsr);
                    if (what.empty()) what = line;
                }
                std::fprintf(stderr, "ds203-sim: the firmware faulted: %s\n", what.c_str());
                break;
            }
            case StopReason::TimeLimit:
                status = EXIT_TIME_LIMIT;
                std::fprintf(stderr, "ds203-sim: the time limit of %g s of virtual time was reached\n", cl->time_limit);
                break;
            case StopReason::Error:
            case StopReason::Breakpoint:
                status = EXIT_BAD_ARGUMENT;
                std::fprintf(stderr, "ds203-sim: %s\n", machine.error().c_str());
                break;
        }
        // Finished, in a window, is the window closed; otherwise it shows the end until closed.
        if (window && !window->closed()) window->wait_for_close(device->screen(), describe(reason));
    }

    if (!write_png(device->screen(), out.screen.stream(), error) || !out.screen.commit(error)) {
        std::fprintf(stderr, "ds203-sim: cannot write the screen %s: %s\n", out.screen_path.c_str(), error.c_str());
        if (status == EXIT_DONE) status = EXIT_BAD_ARGUMENT;
    } else if (!cl->quiet) {
        std::printf("screen: %s\n", out.screen_path.c_str());
    }
    if (out.profile.is_open()) machine.write_profile(out.profile.stream());
    if (out.costs.is_open()) machine.write_costs(out.costs.stream(), out.command);

    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double virtual_seconds = double(machine.now()) / double(CORE_HZ);
    if (!cl->quiet && machine.instructions() > 0)
        std::printf("execution: %.1f %% of the instructions by the interpreter, %" PRIu64
                    " native calls, %" PRIu64 " returns to the engine\n",
                    100.0 * double(machine.interpreted_instructions()) / double(machine.instructions()),
                    machine.native_calls(), machine.engine_resumes());
    if (!cl->quiet)
        std::printf("virtual time: %.3f s, real time: %.3f s (%.1f virtual seconds per second), %" PRIu64
                    " instructions\n",
                    virtual_seconds, real, real > 0 ? virtual_seconds / real : 0.0, machine.instructions());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // No exception ends the program unexplained; the objects of the run are gone by then, and with
    // them the files they had not finished.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
