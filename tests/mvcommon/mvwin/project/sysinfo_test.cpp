/*
 * Checks how Windows versions are classified and named, and which bitness is reported. Table tests
 * drive the pure helpers in detail with fixed version numbers, so they hold on any machine. A live
 * test then feeds the version that GetVersionExA reports into the same helpers. It expects the
 * public functions to give the same answers.
 */
#include "mvwin/project/sysinfo.h"

#include <gtest/gtest.h>

namespace morvi {
namespace {

// Per the table, only a successful query reporting 6.1, 6.2 or 6.3 counts as not old. A failed
// query counts as old even with 6.1 in hand, and so does 10.0.
TEST(SysInfoTest, IsOldWindowsByVersion) {
    struct Case {
        bool queried;
        DWORD major, minor;
        bool old;
    } cases[] = {
        {true, 5, 0, true},  {true, 5, 1, true},  {true, 5, 2, true},  {true, 6, 0, true},
        {true, 6, 1, false}, {true, 6, 2, false}, {true, 6, 3, false}, {true, 10, 0, true},
        {false, 0, 0, true}, {false, 6, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::IsOldWindowsVersion(c.queried, c.major, c.minor), c.old)
            << c.queried << " " << c.major << "." << c.minor;
    }
}

// Fills in only the size, version and product type; every other field stays zero.
OSVERSIONINFOEXA Version(DWORD major, DWORD minor, BYTE productType) {
    OSVERSIONINFOEXA vi = {};
    vi.dwOSVersionInfoSize = sizeof(vi);
    vi.dwMajorVersion = major;
    vi.dwMinorVersion = minor;
    vi.wProductType = productType;
    return vi;
}

// Unknown versions fall back to "Microsoft Windows NT " plus " x64" when 64-bit. In these rows the
// x64 suffix shows up only from 6.1 on. For 6.1 servers the R2 name follows from the version
// alone, as the domain-controller row with r2 false shows.
TEST(SysInfoTest, OSNameByVersionProductTypeAndBitness) {
    const BYTE ws = VER_NT_WORKSTATION;
    const BYTE srv = VER_NT_SERVER;
    const BYTE dc = VER_NT_DOMAIN_CONTROLLER;
    struct Case {
        DWORD major, minor;
        BYTE type;
        bool r2, x64;
        const char* name;
    } cases[] = {
        {5, 0, ws, false, false, "Windows 2000"},
        {5, 0, srv, false, true, "Windows 2000"},
        {5, 1, ws, false, true, "Windows XP"},
        {5, 2, ws, false, false, "Windows Server 2003"},
        {5, 2, srv, true, true, "Windows Server 2003 R2"},
        {6, 0, ws, false, false, "Windows Vista"},
        {6, 0, srv, false, false, "Windows Server 2008"},
        {6, 1, ws, false, false, "Windows 7"},
        {6, 1, ws, false, true, "Windows 7 x64"},
        {6, 1, srv, true, false, "Windows Server 2008 R2"},
        {6, 1, dc, false, true, "Windows Server 2008 R2 x64"},
        {6, 2, ws, false, false, "Windows 8"},
        {6, 2, srv, false, true, "Windows Server 2012 x64"},
        {6, 3, ws, false, true, "Windows 8.1 x64"},
        {6, 3, srv, false, false, "Windows Server 2012 R2"},
        {10, 0, ws, false, false, "Windows 10"},
        {10, 0, srv, false, true, "Windows Server 2016 x64"},
        {4, 0, ws, false, true, "Microsoft Windows NT "},
        {6, 4, ws, false, false, "Microsoft Windows NT "},
        {6, 4, ws, false, true, "Microsoft Windows NT  x64"},
        {10, 1, srv, false, false, "Microsoft Windows NT "},
        // A plain-structure query leaves the product type 0: not a workstation.
        {6, 1, 0, false, false, "Windows Server 2008 R2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::OSNameForVersion(Version(c.major, c.minor, c.type), c.r2, c.x64), c.name)
            << c.major << "." << c.minor << " type " << int(c.type);
    }
}

TEST(SysInfoTest, RealQueriesFollowTheReportedVersion) {
    OSVERSIONINFOEXA vi = {};
    vi.dwOSVersionInfoSize = sizeof(vi);
    // The extended structure goes through the base pointer. Its size field tells GetVersionExA to
    // fill wProductType too.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vi)));
    EXPECT_EQ(IsOldWindows(),
              detail::IsOldWindowsVersion(true, vi.dwMajorVersion, vi.dwMinorVersion));
    // The bitness and R2 flag come from the same live sources the public function is expected to
    // use.
    EXPECT_EQ(GetOSName(),
              detail::OSNameForVersion(vi, GetSystemMetrics(SM_SERVERR2) != 0, Is64BitWindows()));
    // What a new Wine prefix reports (Windows 7 workstation) and what Windows 8 and later report
    // to a program without supported-OS entries in its manifest.
    if (vi.dwMajorVersion == 6 && vi.dwMinorVersion == 1 && vi.wProductType == VER_NT_WORKSTATION) {
        EXPECT_FALSE(IsOldWindows());
        EXPECT_EQ(GetOSName(), Is64BitWindows() ? "Windows 7 x64" : "Windows 7");
    }
    if (vi.dwMajorVersion == 6 && vi.dwMinorVersion == 2 && vi.wProductType == VER_NT_WORKSTATION) {
        EXPECT_FALSE(IsOldWindows());
        EXPECT_EQ(GetOSName(), Is64BitWindows() ? "Windows 8 x64" : "Windows 8");
    }
}

// A 64-bit build is never WOW64. A 32-bit build is checked against IsWow64Process directly, and
// its result also decides the 64-bit answer.
TEST(SysInfoTest, Wow64OnlyForA32BitProcessOn64BitWindows) {
#ifdef _WIN64
    EXPECT_FALSE(IsWow64());
    EXPECT_TRUE(Is64BitWindows());
#else
    BOOL wow = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_EQ(IsWow64(), wow != FALSE);
    EXPECT_EQ(Is64BitWindows(), wow != FALSE);
#endif
}

}  // namespace
}  // namespace morvi
