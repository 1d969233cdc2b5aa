// Files on drive C:: create-or-replace, write, existence, delete, names.
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/case_name.h"
#include "support/terminal.h"
#include "support/children.h"

namespace {

using support::Slurp;

using support::Api;
// Called as DriveC(), this gives the host folder where the files of C: appear, so the tests can
// look at them with stat and Slurp instead of asking the API about itself.
const auto DriveC = support::OwnDriveC;

// The flags and mode of the log files.
constexpr ULONG kReplaceOrCreate = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS; // 0x0012
// The mode must hold more than the access bits: OpenActions expects OPEN_ACCESS_READWRITE alone to
// be refused.
constexpr ULONG kLogMode = OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE |
                           OPEN_ACCESS_READWRITE; // 0x50C2

// The tests share the names VELT_001.LOG and VELT_002.LOG, so each one relies on the TearDown of
// the one before to find drive C: without them.
class DriveCFiles : public ::testing::Test {
protected:
    // A refused open is expected in several tests, so this returns the code and checks nothing
    // itself. After NO_ERROR the caller owns hf and has to close it.
    APIRET Open(const char *name, HFILE &hf, ULONG &action, ULONG flags = kReplaceOrCreate, ULONG mode = kLogMode) {
        return Api().DosOpen(name, &hf, &action, 0, FILE_NORMAL, flags, mode, nullptr);
    }
    // Opens, writes and closes in one go; action tells what the open did. The handle is closed
    // even when the write fails, and the write's error then wins over the close's.
    APIRET WriteFile(const char *name, const std::string &bytes, ULONG &action) {
        HFILE hf = 0;
        APIRET rc = Open(name, hf, action);
        if (rc != NO_ERROR) {
            return rc;
        }
        ULONG done = 0;
        rc = Api().DosWrite(hf, bytes.data(), static_cast<ULONG>(bytes.size()), &done);
        EXPECT_EQ(done, bytes.size());
        APIRET rcClose = Api().DosClose(hf);
        return rc != NO_ERROR ? rc : rcClose;
    }
    // The results are ignored because many tests never create one or both files, and deleting a
    // missing one just gives ERROR_FILE_NOT_FOUND.
    void TearDown() override {
        Api().DosDelete("C:\\VELT_001.LOG");
        Api().DosDelete("C:\\VELT_002.LOG");
    }
};

TEST_F(DriveCFiles, CreateThenReplace) {
    ULONG action = 0;
    ASSERT_FALSE(Api().FileExists("C:\\VELT_001.LOG"));
    ASSERT_EQ(WriteFile("C:\\VELT_001.LOG", "first entry, longer than the second\r\n", action), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    EXPECT_TRUE(Api().FileExists("C:\\VELT_001.LOG"));
    EXPECT_EQ(Slurp(DriveC() + "/VELT_001.LOG"), "first entry, longer than the second\r\n");

    // The new text has 8 bytes and the old one 37. An open that kept the old length would leave 29
    // stale bytes at the end, which the comparison below would show.
    ASSERT_EQ(WriteFile("C:\\VELT_001.LOG", "second\r\n", action), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(Slurp(DriveC() + "/VELT_001.LOG"), "second\r\n"); // replaced, not appended

    // Several writes follow each other.
    HFILE hf = 0;
    ASSERT_EQ(Open("C:\\VELT_002.LOG", hf, action), NO_ERROR);
    ULONG done = 0;
    EXPECT_EQ(Api().DosWrite(hf, "one ", 4, &done), NO_ERROR);
    EXPECT_EQ(Api().DosWrite(hf, "two", 3, &done), NO_ERROR);
    EXPECT_EQ(Api().DosWrite(hf, "", 0, &done), NO_ERROR);
    // The write before set done to 3, so the 0 shows that an empty write also stores its count.
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Api().DosClose(hf), NO_ERROR);
    EXPECT_EQ(Slurp(DriveC() + "/VELT_002.LOG"), "one two");
}

TEST_F(DriveCFiles, PrivateModes) {
    ULONG action = 0;
    ASSERT_EQ(WriteFile("C:\\VELT_001.LOG", "x", action), NO_ERROR);
    struct stat st {};
    ASSERT_EQ(stat((DriveC() + "/VELT_001.LOG").c_str(), &st), 0);
    // Only the owner may read or write the file, and only the owner may enter the folder checked
    // below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(DriveC().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(DriveCFiles, HandleIsNotInherited) {
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(Open("C:\\VELT_001.LOG", hf, action), NO_ERROR);
    // The handle's number is used directly as a host descriptor, so this test depends on the two
    // being the same.
    int fdFlags = fcntl(static_cast<int>(hf), F_GETFD);
    int flFlags = fcntl(static_cast<int>(hf), F_GETFL);
    EXPECT_TRUE(fdFlags & FD_CLOEXEC);
    EXPECT_EQ(flFlags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(flFlags & O_DSYNC); // write-through
    EXPECT_EQ(Api().DosClose(hf), NO_ERROR);
}

TEST_F(DriveCFiles, DeleteAndExistence) {
    ULONG action = 0;
    ASSERT_EQ(WriteFile("C:\\VELT_001.LOG", "x", action), NO_ERROR);
    EXPECT_EQ(Api().DosDelete("C:\\VELT_001.LOG"), NO_ERROR);
    EXPECT_FALSE(Api().FileExists("C:\\VELT_001.LOG"));
    EXPECT_EQ(Api().DosDelete("C:\\VELT_001.LOG"), ERROR_FILE_NOT_FOUND);
}

TEST_F(DriveCFiles, LetterCaseAndSlashesNameTheSameFile) {
    ULONG action = 0;
    // The file is created under the lower-case name with a forward slash; the other spellings must
    // then find it.
    ASSERT_EQ(WriteFile("c:/velt_001.log", "x", action), NO_ERROR);
    EXPECT_TRUE(Api().FileExists("C:\\VELT_001.LOG"));
    EXPECT_TRUE(Api().FileExists("C:VELT_001.LOG"));
    ASSERT_EQ(WriteFile("C:\\VELT_001.LOG", "y", action), NO_ERROR);
    // FILE_CREATED here would mean that the second spelling had made a file of its own.
    EXPECT_EQ(action, FILE_TRUNCATED);
}

TEST_F(DriveCFiles, OpenActions) {
    HFILE hf = 0;
    ULONG action = 0;
    // Open an existing file only: there is none.
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action, OPEN_ACTION_OPEN_IF_EXISTS), ERROR_OPEN_FAILED);
    ASSERT_EQ(WriteFile("C:\\VELT_001.LOG", "keep", action), NO_ERROR);
    // Create a new file only: there is one.
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS),
              ERROR_OPEN_FAILED);
    // Without a replace or create action the file is opened as it is, so "keep" must survive the
    // open and close.
    ASSERT_EQ(Open("C:\\VELT_001.LOG", hf, action, OPEN_ACTION_OPEN_IF_EXISTS), NO_ERROR);
    EXPECT_EQ(action, FILE_EXISTED);
    EXPECT_EQ(Api().DosClose(hf), NO_ERROR);
    EXPECT_EQ(Slurp(DriveC() + "/VELT_001.LOG"), "keep");
    // Nonsense flags, modes and extended attributes are refused.
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action, 0x0003), ERROR_INVALID_PARAMETER);
    // Zero means fail if the file exists and fail if it does not, so no open could ever succeed.
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action, 0x0000), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action, kReplaceOrCreate, OPEN_ACCESS_READWRITE), ERROR_INVALID_PARAMETER);
    // One bit is added to a mode that is otherwise accepted, 0x50C2 becoming 0xD0C2, so the
    // refusal comes from that bit.
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action, kReplaceOrCreate, kLogMode | 0x8000u), ERROR_INVALID_PARAMETER);
    char ea[16] = {};
    EXPECT_EQ(Api().DosOpen("C:\\VELT_001.LOG", &hf, &action, 0, FILE_NORMAL, kReplaceOrCreate, kLogMode, ea),
              ERROR_INVALID_PARAMETER);
    // Three of the refused calls carried the replace action. The old content shows that the
    // parameters are checked before the file is touched.
    EXPECT_EQ(Slurp(DriveC() + "/VELT_001.LOG"), "keep");
}

TEST_F(DriveCFiles, ForeignHandlesAreRefused) {
    // Starts at 7 so that the 0 expected below must have been stored by the failing call.
    ULONG done = 7;
    EXPECT_EQ(Api().DosWrite(1, "x", 1, &done), ERROR_INVALID_HANDLE); // not opened here
    EXPECT_EQ(done, 0u);
    // As a signed 32-bit number this is -1, which is no descriptor.
    EXPECT_EQ(Api().DosWrite(0xFFFFFFFFu, "x", 1, &done), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Api().DosClose(2), ERROR_INVALID_HANDLE);
    EXPECT_NE(fcntl(2, F_GETFD), -1); // still open
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(Open("C:\\VELT_001.LOG", hf, action), NO_ERROR);
    EXPECT_EQ(Api().DosClose(hf), NO_ERROR);
    // A closed handle is foreign again, although its number was valid a moment ago.
    EXPECT_EQ(Api().DosClose(hf), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Api().DosWrite(hf, "x", 1, &done), ERROR_INVALID_HANDLE);
}

// One name and the code that both open and delete must give for it.
struct NameCase {
    const char *name;
    APIRET rc;
};

class DriveCNames : public ::testing::TestWithParam<NameCase> {};

// Open, existence and delete must judge a name alike. A name that opens must also be found and
// deleted, and a refused name must give the same code from delete and never count as existing.
TEST_P(DriveCNames, OpenDeleteAndExistenceAgree) {
    const NameCase &c = GetParam();
    HFILE hf = 0;
    ULONG action = 0;
    APIRET rc = Api().DosOpen(c.name, &hf, &action, 0, FILE_NORMAL, kReplaceOrCreate, kLogMode, nullptr);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (rc == NO_ERROR) {
        EXPECT_EQ(Api().DosClose(hf), NO_ERROR);
        EXPECT_TRUE(Api().FileExists(c.name));
        EXPECT_EQ(Api().DosDelete(c.name), NO_ERROR);
    } else {
        EXPECT_FALSE(Api().FileExists(c.name)) << c.name;
        EXPECT_EQ(Api().DosDelete(c.name), c.rc) << c.name;
    }
}

const std::string kLong(256, 'N');
// NameCase keeps only a pointer, so the long name needs an object that lives as long as the tests;
// a temporary string would leave the pointer dangling.
const std::string kLongName = "C:\\" + kLong;

// A separator after the root gives ERROR_PATH_NOT_FOUND, even behind "..", while a bare "." or
// ".." is an invalid name. Test names may hold only letters, digits and underscores, hence the
// spelling function.
INSTANTIATE_TEST_SUITE_P(
    Names, DriveCNames,
    ::testing::Values(NameCase{"C:\\VELT_050.LOG", NO_ERROR}, NameCase{"c:\\mixed.Case", NO_ERROR},
                      NameCase{"C:/FORWARD.LOG", NO_ERROR}, NameCase{"D:\\VELT_001.LOG", ERROR_INVALID_DRIVE},
                      NameCase{"a:/x", ERROR_INVALID_DRIVE}, NameCase{"VELT_001.LOG", ERROR_INVALID_NAME},
                      NameCase{"\\VELT_001.LOG", ERROR_INVALID_NAME}, NameCase{"", ERROR_INVALID_NAME},
                      NameCase{"C:\\", ERROR_INVALID_NAME}, NameCase{"C:", ERROR_INVALID_NAME},
                      NameCase{"C:\\..", ERROR_INVALID_NAME}, NameCase{"C:\\.", ERROR_INVALID_NAME},
                      NameCase{"C:\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND},
                      NameCase{"C:\\SUB\\FILE", ERROR_PATH_NOT_FOUND}, NameCase{"C:/../x", ERROR_PATH_NOT_FOUND},
                      NameCase{"C:\\\\X", ERROR_PATH_NOT_FOUND}, NameCase{"C:\\A\x01Z", ERROR_INVALID_NAME},
                      NameCase{"C:\\A*B", ERROR_INVALID_NAME}, NameCase{"C:\\A:B", ERROR_INVALID_NAME},
                      NameCase{kLongName.c_str(), ERROR_FILENAME_EXCED_RANGE}),
    [](const ::testing::TestParamInfo<NameCase> &c) { return support::SpelledCaseName(c.param.name); });

TEST_F(DriveCFiles, PlantedSymlinkIsNotFollowed) {
    std::string target = support::OwnStateHome() + "/outside.txt";
    {
        std::ofstream out(target);
        out << "precious";
    }
    Api().FileExists("C:\\X"); // makes sure drive C: exists
    ASSERT_EQ(symlink(target.c_str(), (DriveC() + "/VELT_001.LOG").c_str()), 0);
    HFILE hf = 0;
    ULONG action = 0;
    // The open asks for replacement, so following the link would have emptied the target; the next
    // line checks that it did not.
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Slurp(target), "precious");
    // The link itself can go; the file it points at stays.
    EXPECT_EQ(Api().DosDelete("C:\\VELT_001.LOG"), NO_ERROR);
    EXPECT_EQ(Slurp(target), "precious");
}

TEST_F(DriveCFiles, PlantedFifoDoesNotHangTheOpen) {
    Api().FileExists("C:\\X");
    // Opening a FIFO for one direction can wait until somebody opens the other end, and here
    // nobody does.
    ASSERT_EQ(mkfifo((DriveC() + "/VELT_002.LOG").c_str(), 0600), 0);
    HFILE hf = 0;
    ULONG action = 0;
    EXPECT_EQ(Open("C:\\VELT_002.LOG", hf, action), ERROR_ACCESS_DENIED);
    // Removed through the host, so that the cleanup does not rest on how DosDelete treats a FIFO.
    unlink((DriveC() + "/VELT_002.LOG").c_str());
}

TEST_F(DriveCFiles, StateFolderOfAnotherModeIsRefused) {
    Api().FileExists("C:\\X");
    // The folder must exist before its mode can be changed, which is why FileExists is called
    // first.
    ASSERT_EQ(chmod(DriveC().c_str(), 0755), 0);
    HFILE hf = 0;
    ULONG action = 0;
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action), ERROR_ACCESS_DENIED);
    // With the mode back, the next open succeeds, so the refusal is not remembered. TearDown needs
    // the folder usable too.
    ASSERT_EQ(chmod(DriveC().c_str(), 0700), 0);
    EXPECT_EQ(Open("C:\\VELT_001.LOG", hf, action), NO_ERROR);
    Api().DosClose(hf);
}

} // namespace
