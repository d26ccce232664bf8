// The programs of the folder players get, as Windows reads them: the icon is
// the launcher's own icon file image for image, every size of it loads as an
// icon (the 256-pixel one too), the version information
// names the product, its version and its company, and the manifest is the
// one in the sources, which Windows takes as an activation context and whose
// DPI awareness it reports as per-monitor v2.
// KESTAL_PACKAGE, KESTAL_ICON and KESTAL_MANIFEST name the folder and the two
// source files (Windows paths); the expected version and company are the
// build's.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring env(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
    std::wstring path(value, n < std::size(value) ? n : 0);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

std::vector<unsigned char> readFile(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The bytes of a resource of `module`.
std::vector<unsigned char> resource(HMODULE module, LPCWSTR type, WORD id)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    return data ? std::vector<unsigned char>(data, data + SizeofResource(module, found)) : std::vector<unsigned char>();
}

struct Program {
    const wchar_t* file;
    const char* description;
};
const Program kPrograms[] = { { L"Kestal.exe", "Kestal 登录器" }, { L"qzvvoice.exe", "Kestal 语音组件" } };

std::wstring programPath(const Program& p)
{
    return env(L"KESTAL_PACKAGE") + L"\\" + p.file;
}

// A string of the version information's Simplified Chinese block.
std::string versionString(const std::vector<unsigned char>& info, const wchar_t* key)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404b0\\") + key;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
        return "(none)";
    return narrow(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

#pragma pack(push, 1)
struct IconDirEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes, offset;
};
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

} // namespace

TEST_CASE("version information names the product, its version and its company")
{
    for (const Program& p : kPrograms) {
        CAPTURE(narrow(p.file));
        const std::wstring path = programPath(p);
        DWORD handle = 0;
        std::vector<unsigned char> info(GetFileVersionInfoSizeW(path.c_str(), &handle));
        REQUIRE(!info.empty());
        REQUIRE(GetFileVersionInfoW(path.c_str(), 0, DWORD(info.size()), info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        REQUIRE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        CHECK(fixed->dwSignature == VS_FFI_SIGNATURE);
        CHECK(fixed->dwFileVersionMS == MAKELONG(KESTAL_VERSION_MINOR, KESTAL_VERSION_MAJOR));
        CHECK(fixed->dwFileVersionLS == MAKELONG(0, KESTAL_VERSION_PATCH));
        CHECK(fixed->dwProductVersionMS == fixed->dwFileVersionMS);
        CHECK(fixed->dwProductVersionLS == fixed->dwFileVersionLS);
        CHECK(fixed->dwFileType == VFT_APP);

        WORD* translation = nullptr;
        REQUIRE(VerQueryValueW(
            info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
        REQUIRE(length >= 4);
        CHECK(translation[0] == 0x0804);
        CHECK(translation[1] == 1200);

        CHECK(versionString(info, L"FileVersion") == KESTAL_VERSION);
        CHECK(versionString(info, L"ProductVersion") == KESTAL_VERSION);
        CHECK(versionString(info, L"ProductName") == "Kestal");
        CHECK(versionString(info, L"CompanyName") == KESTAL_COMPANY);
        CHECK(versionString(info, L"FileDescription") == p.description);
        CHECK(versionString(info, L"OriginalFilename") == narrow(p.file));
    }
}

TEST_CASE("the icon is the launcher's icon file, every size of it")
{
    const std::vector<unsigned char> ico = readFile(env(L"KESTAL_ICON"));
    REQUIRE(ico.size() > 6);
    WORD count = 0;
    std::memcpy(&count, ico.data() + 4, 2);
    REQUIRE(count >= 2);
    std::vector<IconDirEntry> images(count);
    std::memcpy(images.data(), ico.data() + 6, count * sizeof(IconDirEntry));
    bool has16 = false;
    bool has256 = false;
    for (const IconDirEntry& e : images) {
        has16 |= e.width == 16;
        has256 |= e.width == 0; // 0 stands for 256
    }
    CHECK(has16);
    CHECK(has256);

    for (const Program& p : kPrograms) {
        CAPTURE(narrow(p.file));
        HMODULE module = LoadLibraryExW(
            programPath(p).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        REQUIRE(module != nullptr);
        const std::vector<unsigned char> group = resource(module, RT_GROUP_ICON, 1);
        REQUIRE(group.size() == 6 + count * sizeof(GroupIconEntry));
        for (WORD i = 0; i < count; ++i) {
            GroupIconEntry e;
            std::memcpy(&e, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof e);
            CAPTURE(int(images[i].width));
            CHECK(e.width == images[i].width);
            CHECK(e.height == images[i].height);
            CHECK(e.bitCount == images[i].bitCount);
            const std::vector<unsigned char> image = resource(module, RT_ICON, e.id);
            REQUIRE(image.size() == images[i].bytes);
            CHECK(std::memcmp(image.data(), ico.data() + images[i].offset, image.size()) == 0);
            if (e.width == 0) {
                // Explorer's large icon: Windows takes the PNG of this entry
                // only at 8 bits per channel, in RGBA.
                REQUIRE(image.size() > 26);
                CHECK(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8) == 0);
                CHECK(int(image[24]) == 8);
                CHECK(int(image[25]) == 6);
                std::vector<unsigned char> bits(image);
                HICON icon = CreateIconFromResourceEx(
                    bits.data(), DWORD(bits.size()), TRUE, 0x00030000, 256, 256, LR_DEFAULTCOLOR);
                CHECK(icon != nullptr);
                if (icon) {
                    ICONINFO info {};
                    BITMAP colour {};
                    REQUIRE(GetIconInfo(icon, &info));
                    CHECK(GetObjectW(info.hbmColor, sizeof colour, &colour) == sizeof colour);
                    CHECK(colour.bmWidth == 256);
                    CHECK(colour.bmHeight == 256);
                    DeleteObject(info.hbmColor);
                    DeleteObject(info.hbmMask);
                    DestroyIcon(icon);
                }
            }
        }
        // What Explorer and the taskbar ask for: the large and small icon.
        for (int side : { 256, 48, 32, 16 }) {
            HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0));
            CHECK_MESSAGE(icon != nullptr, side);
            if (icon)
                DestroyIcon(icon);
        }
        FreeLibrary(module);
    }
}

TEST_CASE("the manifest is the one in the sources, and Windows takes it")
{
    const std::vector<unsigned char> source = readFile(env(L"KESTAL_MANIFEST"));
    REQUIRE(!source.empty());
    const std::string text(source.begin(), source.end());
    // What it must say: run as the player, per-monitor v2 DPI awareness,
    // common controls 6, Windows 10 and 11; the code page stays the system's.
    for (const char* part : { "level=\"asInvoker\"", ">PerMonitorV2</dpiAwareness>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>" }) {
        CHECK_MESSAGE(text.find(part) != std::string::npos, part);
    }
    CHECK(text.find("activeCodePage") == std::string::npos);

    for (const Program& p : kPrograms) {
        CAPTURE(narrow(p.file));
        const std::wstring path = programPath(p);
        HMODULE module
            = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        REQUIRE(module != nullptr);
        CHECK(resource(module, RT_MANIFEST, 1) == source);
        FreeLibrary(module);

        ACTCTXW request {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        HANDLE context = CreateActCtxW(&request);
        REQUIRE(context != INVALID_HANDLE_VALUE);
        wchar_t value[64] = {};
        SIZE_T written = 0;
        CHECK(QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
            L"dpiAwareness", value, std::size(value), &written));
        CHECK(narrow(value) == "PerMonitorV2");
        ReleaseActCtx(context);
    }
}
