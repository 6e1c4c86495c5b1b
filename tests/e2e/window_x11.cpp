// Xvfb, Xlib and process plumbing for the window's end-to-end test.
#include "window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a private X server, runs programs on it and talks to it as an X client, so that a test
// can find, read and close a real window. VirtualDisplay starts the server and connects in its
// constructor; the window calls hand that connection to Xlib, so they need ok() to be true first.
// Processes start through spawn: xdotool waits for its child at once, while Background keeps the
// pid and learns of the end through running(), on which its waits and its destructor rely.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Starts `argv` with `extra_fd` kept open across exec (-1: none) and DISPLAY set (empty: no
// display at all, neither X11 nor Wayland, nor a video driver chosen for SDL);
// stdout and stderr go to the files named (empty: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& out,
            const std::string& err, int extra_fd = -1) {
    // The parent leaves here with the child's pid, or with -1 when fork fails. The rest runs in
    // the child, which ends in execv or _exit so that it does not return into the test's code.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Ends with the test, even when the test itself is killed (a timeout).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int o = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // A child that cannot be set up exits with 127, as after a failed execv; the parent sees an
    // ordinary exit status, not a failed spawn.
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Clears FD_CLOEXEC in the child's descriptor table only; the parent's copy keeps the flag.
    if (extra_fd >= 0) fcntl(extra_fd, F_SETFD, 0);
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path, such as find_program returns.
    execv(args[0], args.data());
    _exit(127);
}

// Xlib's default handler ends the process on an error. With this one, a request on a window that
// has just vanished merely makes the call fail.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The first match in PATH order wins. An empty entry means the current directory: with
// ":/usr/bin", ./name is tried before /usr/bin/name.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Each failure sets error_ and leaves display_ null, which is what ok() tests. server_ may already
// hold a pid by then, and the destructor still stops that process.
VirtualDisplay::VirtualDisplay() {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
        error_ = "Xvfb not found";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "no pipe for Xvfb";
        return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    // With -displayfd the server picks a free display number and writes it to the pipe. The parent
    // drops its own write end right after, so that a server that dies early gives end of file and
    // the loop below need not run its full 20 seconds.
    server_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"},
                    "", "", "", fds[1]);
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces and is complete only with its newline: "1" could be the
    // start of "12". The short poll lets the deadline be checked again.
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
        }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not start";
        return;
    }
    name_ = ":" + number.substr(0, number.find('\n'));
    // The handler applies to the whole process; it is set before any request is made on the
    // connection.
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) error_ = "cannot connect to Xvfb at " + name_;
}

// The connection is closed before the server is stopped, because Xlib ends the process when it
// finds a connection broken.
VirtualDisplay::~VirtualDisplay() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    if (server_ > 0) {
        // A server that does not end within two seconds of SIGTERM is killed.
        kill(server_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // waitpid gives 0 while the server runs; any other result ends the loop, and a finished
        // server is reaped by the same call.
        while (waitpid(server_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(server_, SIGKILL);
                waitpid(server_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::string VirtualDisplay::title(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    XTextProperty prop;
    std::string out;
    // The text is copied by its length, then Xlib's buffer is freed. A window without a name gives
    // an empty string.
    if (XGetWMName(d, window, &prop) && prop.value) {
        out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return out;
}

// Scans the root's direct children, lowest in the stacking order first, and repeats every 100 ms.
// The do-while makes one scan even with a zero timeout.
std::optional<unsigned long> VirtualDisplay::find_window(const std::string& prefix, std::chrono::milliseconds timeout) {
    auto* d = static_cast<Display*>(display_);
    const auto deadline = Clock::now() + timeout;
    do {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<unsigned long> found;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes a;
                // Windows not yet viewable are passed over, since XGetImage fails on them. rfind
                // from position 0 tests only the start of the title.
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                    title(children[i]).rfind(prefix, 0) == 0)
                    found = children[i];
            }
            if (children) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

Image VirtualDisplay::capture(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    Image img;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a)) return img;
    // For a window this fails unless the whole rectangle lies on the screen, so a window partly
    // outside it yields the empty image.
    XImage* x = XGetImage(d, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!x) return img;
    // Counts the zero bits below a channel's mask: 0xff0000 gives 16, 0xff00 gives 8 and 0xff
    // gives 0. The test for a zero mask keeps the loop from running for ever.
    auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shift(x->red_mask), gs = shift(x->green_mask), bs = shift(x->blue_mask);
    img.width = a.width;
    img.height = a.height;
    img.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
        for (int xx = 0; xx < a.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            // Three bytes per pixel without row padding: at width 100, pixel (5, 2) starts at (2 *
            // 100 + 5) * 3 = 615.
            uint8_t* o = &img.rgb[(size_t(y) * size_t(a.width) + size_t(xx)) * 3];
            o[0] = uint8_t((p & x->red_mask) >> rs);
            o[1] = uint8_t((p & x->green_mask) >> gs);
            o[2] = uint8_t((p & x->blue_mask) >> bs);
        }
    XDestroyImage(x);
    return img;
}

// True means only that the message was sent; the program closes in its own time, so its end has to
// be waited for separately.
bool VirtualDisplay::close(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the event goes to the client that created the window.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &e) != 0;
    // Xlib buffers requests; without the flush the message could stay in this process until a
    // later call.
    XFlush(d);
    return sent;
}

// Blocks until the tool ends, with no timeout. A missing tool, a failed fork and death by a signal
// all give false.
bool VirtualDisplay::xdotool(const std::vector<std::string>& args) {
    const std::string tool = find_program("xdotool");
    if (tool.empty()) return false;
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, name_, "", "");
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Background::Background(const std::vector<std::string>& command, const std::string& display, const std::string& dir)
    : out_path_(dir + "/stdout"), err_path_(dir + "/stderr") {
    pid_ = spawn(command, display, out_path_, err_path_);
}

// running() comes first because a reaped pid may already belong to another process, which must not
// be killed.
Background::~Background() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string Background::out() const { return read_file(out_path_); }
std::string Background::err() const { return read_file(err_path_); }

// Polls without blocking and reaps the child once it has ended. A stored status_ marks it as
// reaped, so waitpid is not asked about that pid again; death by a signal is stored as -1.
bool Background::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

bool Background::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (out().find(text) != std::string::npos) return true;
        // Reads the file once more, since the program may have written the text between the first
        // look and its end.
        if (!running() || Clock::now() >= deadline) return out().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int Background::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A program that outlasts the timeout is left running, so a later call can still collect its
    // status.
    if (running()) return -1;
    return status_.value_or(-1);
}

}  // namespace e2e
