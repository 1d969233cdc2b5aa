// Helper of the process-service tests: runs what needs a process of its own
// (a return from main, a popup on a real terminal).
//   platproc_helper exitlist FD       routines that note B C A on FD; returns from main
//   platproc_helper popup RESULTFILE  the popup with the frame and a message, two keys
//   platproc_helper second RESULTFILE tries a popup while another is up
//   platproc_helper hold RESULTFILE   a popup that stays up until a signal ends the process
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "veltplat.h"

namespace {

const PLATFORMAPI *g_api;
int g_fd = -1;

void Note(char c) { [[maybe_unused]] ssize_t w = write(g_fd, &c, 1); }
void A(ULONG) {
    Note('A');
    g_api->DosExitList(EXLST_EXIT, A);
}
void B(ULONG) {
    Note('B');
    g_api->DosExitList(EXLST_EXIT, B);
}
void C(ULONG) {
    Note('C');
    g_api->DosExitList(EXLST_EXIT, C);
}

// The frame as the trace library writes it: code page 437 box characters,
// lines of 78 characters ending in LF CR.
std::string Frame() {
    auto line = [](char left, const std::string &mid, char right) {
        return std::string(1, left) + mid + std::string(1, right) + "\n\r";
    };
    const char V = static_cast<char>(0xB3), H = static_cast<char>(0xC4);
    std::string dashes(27, '-');
    std::string title = " " + dashes + " Diagnostics Error " + dashes + "  ";
    std::string please = " ===>  PLEASE INFORM YOUR ADMINISTRATOR" + std::string(37, ' ');
    std::string blank(76, ' ');
    std::string f = line(static_cast<char>(0xDA), std::string(76, H), static_cast<char>(0xBF));
    f += line(V, title, V);
    for (int i = 0; i < 3; ++i) f += line(V, blank, V);
    f += line(V, please, V);
    for (int i = 0; i < 3; ++i) f += line(V, blank, V);
    f += line(static_cast<char>(0xC0), std::string(76, H), static_cast<char>(0xD9));
    return f;
}

void Result(const char *path, const std::string &text) {
    FILE *f = std::fopen(path, "a");
    if (f) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

int Second(const char *result) {
    USHORT wait = VP_NOWAIT;
    auto t0 = std::chrono::steady_clock::now();
    APIRET rc = g_api->VioPopUp(&wait, 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    Result(result, "other=" + std::to_string(rc) + " otherms=" + std::to_string(ms) + "\n");
    if (rc == NO_ERROR) {
        g_api->VioEndPopUp(0);
    }
    return 0;
}

// The terminal's settings, to see that the popup and the key reads give them back.
bool SameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

termios Settings() {
    termios t{};
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        tcgetattr(fd, &t);
        close(fd);
    }
    return t;
}

int Popup(const char *self, const char *result) {
    std::printf("BEFORE-POPUP-TEXT\n");
    std::fflush(stdout);
    termios before = Settings();
    PIB *pib = nullptr;
    g_api->DosGetInfoBlocks(nullptr, &pib);
    USHORT wait = VP_NOWAIT;
    APIRET rc = g_api->VioPopUp(&wait, 0);
    Result(result, "type=" + std::to_string(pib->pib_ultype) + " open=" + std::to_string(rc) + "\n");
    if (rc != NO_ERROR) {
        return 1;
    }
    std::string frame = Frame();
    rc = g_api->VioWrtTTY(frame.data(), static_cast<ULONG>(frame.size()), 0);
    // The message: two lines, the second with an escape sequence that must show, not act.
    const char msg[] = "HELLO POPUP line one\n\rline two \x1b[2J end\n\r\x01\xC9\xCD\xBB\xDB\x9B\xE1\x00|";
    APIRET rc2 = g_api->VioWrtTTY(msg, sizeof msg - 1, 0);
    Result(result, "write=" + std::to_string(rc) + "," + std::to_string(rc2) +
                       " framebytes=" + std::to_string(frame.size()) + "\n");
    Result(result, "same=" + std::to_string(g_api->VioPopUp(&wait, 0)) + "\n");
    pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "second", result, static_cast<char *>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    Result(result, "shown\n");
    int key1 = g_api->GetCh();
    int key2 = g_api->GetCh();
    int key3 = g_api->GetCh();
    rc = g_api->VioEndPopUp(0);
    Result(result, "key1=" + std::to_string(key1) + " key2=" + std::to_string(key2) + " key3=" + std::to_string(key3) +
                       " end=" + std::to_string(rc) + " endagain=" + std::to_string(g_api->VioEndPopUp(0)) +
                       "\ndone\n");
    bool restored = SameSettings(before, Settings());
    std::printf("AFTER-POPUP\n");
    std::fflush(stdout);
    // A key outside the popup; it keeps the screen until the test has looked at it.
    int last = g_api->GetCh();
    restored = restored && SameSettings(before, Settings());
    Result(result, "last=" + std::to_string(last) + " restored=" + std::to_string(restored ? 1 : 0) + "\n");
    std::printf("END\n");
    std::fflush(stdout);
    for (;;) {
        pause(); // the test ends the session
    }
}

// A popup that stays up until a signal ends the process.
int Hold(const char *result) {
    std::printf("BEFORE-HOLD\n");
    std::fflush(stdout);
    USHORT wait = VP_NOWAIT;
    if (g_api->VioPopUp(&wait, 0) != NO_ERROR) {
        Result(result, "open failed\n");
        return 1;
    }
    g_api->VioWrtTTY("HOLD-POPUP", 10, 0);
    Result(result, "up pid=" + std::to_string(getpid()) + "\n");
    for (;;) {
        pause();
    }
}

} // namespace

int main(int argc, char **argv) {
    g_api = PlatLinuxApi();
    if (argc == 3 && std::strcmp(argv[1], "exitlist") == 0) {
        g_fd = std::atoi(argv[2]);
        g_api->DosExitList(EXLST_ADD | (0x70u << 8), A);
        g_api->DosExitList(EXLST_ADD | (0x10u << 8), B);
        g_api->DosExitList(EXLST_ADD | (0x30u << 8), C);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "popup") == 0) {
        return Popup(argv[0], argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        return Hold(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "second") == 0) {
        return Second(argv[2]);
    }
    std::fprintf(stderr, "usage: platproc_helper exitlist FD | popup RESULTFILE | second RESULTFILE\n");
    return 2;
}
