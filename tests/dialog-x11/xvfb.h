// An X server of the test's own (Xvfb on a display number that it picks
// itself), a connection to it for looking and typing as a person would, and
// screenshots kept as PNG files.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dialogtest {

class Xvfb {
public:
    // Starts the server with one screen of cx by cy; false when it did not come up.
    bool Start(int cx = 1024, int cy = 768);
    // Ends the server (also done by the destructor).
    void Stop();
    ~Xvfb();
    std::string Name() const { return ":" + std::to_string(number_); }
    int Number() const { return number_; }

private:
    pid_t pid_ = -1;
    int number_ = -1;
};

struct Image {
    int cx = 0, cy = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB, row by row from the top
    uint32_t At(int x, int y) const {
        return rgb[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)];
    }
    bool operator==(const Image &o) const { return cx == o.cx && cy == o.cy && rgb == o.rgb; }
};

struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0; // pixels, top left
};

// Looking at and typing into the server.
class Screen {
public:
    explicit Screen(const std::string &display);
    ~Screen();
    bool Open() const { return dpy_ != nullptr; }
    bool HasXTest() const;
    Display *Dpy() const { return dpy_; }

    // A viewable top-level window whose name starts with prefix, waited for;
    // under a window manager, the one inside its frame.
    Window WaitForWindow(const std::string &prefix, int ms = 15000) const;
    // Every viewable top-level window whose name starts with prefix.
    std::vector<Window> Windows(const std::string &prefix) const;
    // Gives w the keyboard focus.
    void Focus(Window w) const;
    // True when no viewable top-level window's name starts with prefix.
    bool NoWindow(const std::string &prefix) const;
    bool Viewable(Window w) const;
    std::string Name(Window w) const;
    // A child window of w by its name.
    Window Child(Window w, const std::string &name) const;
    // w's place on the screen.
    Rect Geometry(Window w) const;
    // What the screen shows in w's place (or in a rectangle of the screen),
    // once it stops changing.
    Image Shot(Window w) const;
    Image Shot(const Rect &r) const;
    // The 32-bit items of a property.
    std::vector<long> Property(Window w, const char *name) const;

    // Presses the keys of a chord ("Alt_L+i", "Return", "Shift_L+Tab") and lets them go.
    void Key(const std::string &chord) const;
    // Moves the pointer to the middle of w, presses button 1 there and, when
    // releaseOn is not 0, releases it over the middle of that window.
    void Press(Window w) const;
    void Release(Window over) const;
    // Asks to close w, as a window manager's close button does.
    void AskToClose(Window w) const;
    // Asks the window manager to close w, as a task bar does.
    void AskWindowManagerToClose(Window w) const;

private:
    Display *dpy_ = nullptr;
};

bool WritePng(const std::string &path, const Image &image);

// Pixels of the region whose colour is dark, as text is drawn.
int Ink(const Image &image, const Rect &r);

} // namespace dialogtest
