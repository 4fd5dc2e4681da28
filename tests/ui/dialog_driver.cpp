// Drives installers through their dialogs the way a person would, under
// Wine: starts the installer, finds its windows by caption, reads control
// texts and states, types into fields, presses buttons and keys, takes
// screenshots, and checks the exit code and the files left behind. One run
// of this program plays a whole list of scenarios (one Wine start for all).
//
//   dialog_driver.exe SCENARIOS.txt ROOT
//
// The scenario file is UTF-8, one step per line, words separated by blanks,
// "double quotes" around words with blanks, "#" starts a comment line;
// "{dir}" in a word stands for the working folder's full name:
//
//   scenario NAME             a new scenario (the previous one must be done)
//   dir PATH                  working folder below ROOT (made by the caller)
//   start EXE [ARG...]        starts EXE (relative to the working folder)
//   wait CAPTION              a visible window of the installer with that
//                             caption becomes the current window
//   wait-new                  a visible window not seen before (a shell
//                             dialog) becomes the current window
//   text ID TEXT              control ID's text is TEXT ("any": some child)
//   contains ID TEXT          control ID's text contains TEXT
//   wait-contains ID TEXT     waits until it does
//   enabled ID 0|1            control ID is disabled / enabled
//   set ID TEXT               sets control ID's text (typing into a field)
//   replace ID OLD NEW        edits control ID's text
//   click ID                  presses button ID of the current window
//   enter                     presses Enter in the focused control
//   gone                      waits until the current window has closed
//   shot FILE                 BMP of the current window (FILE below ROOT)
//   size NAME                 remembers the current window's client size
//   scaled NAME XP YP         client size is NAME's scaled by XP%, YP%
//   exit CODE                 waits for the installer's end and its code
//   shown 0|1                 after exit: whether any window was shown
//   file PATH [CONTENT]       PATH (below the working folder) exists
//   file-has PATH TEXT        PATH exists and holds TEXT (UTF-8)
//   file-lacks PATH TEXT      PATH exists and does not hold TEXT
//   no-file PATH              PATH does not exist
//   no-glob PATTERN           no file matches PATTERN (e.g. bin\*.loaded)
//   load-unsafe DLL           loads DLL by bare name from the working folder
//                             (shows that a planted library would be used)
//
// Prints one line per scenario and a closing "N passed, N failed"; exits 1
// when a scenario failed. A failed scenario's installer is ended.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 180000;  // emulated Wine is slow to start programs
constexpr DWORD kPollMs = 50;

std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      for (i++; i < line.size() && line[i] != '"'; i++) word += line[i];
      i++;
    } else {
      for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; i++) word += line[i];
    }
    words.push_back(word);
  }
  return words;
}

struct Scenario {
  std::string name;
  std::wstring dir;
  PROCESS_INFORMATION process = {};
  bool running = false;
  bool anyShown = false;
  HWND current = nullptr;
  std::vector<HWND> seen;
  std::string failure;  // empty while the scenario holds
};

std::wstring g_root;
struct Size {
  std::string name;
  int width, height;
};
std::vector<Size> g_sizes;

std::wstring WindowText(HWND window) {
  wchar_t text[8192];
  DWORD_PTR n = 0;
  // The installer answers while it pumps messages; a busy one must not hang
  // the driver.
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           5000, &n)) {
    return L"";
  }
  text[n < 8192 ? n : 8191] = 0;
  return text;
}

struct FindArgs {
  DWORD pid;
  const std::wstring* caption;  // null: any window not yet seen
  const std::vector<HWND>* seen;
  HWND found;
  bool anyVisible;
};

BOOL CALLBACK FindTopWindow(HWND window, LPARAM param) {
  FindArgs* args = reinterpret_cast<FindArgs*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != args->pid || !IsWindowVisible(window)) return TRUE;
  args->anyVisible = true;
  if (args->caption) {
    if (WindowText(window) == *args->caption) args->found = window;
  } else {
    bool known = false;
    for (HWND w : *args->seen) known = known || w == window;
    wchar_t cls[64];
    // IME and other helper windows have no caption worth finding.
    if (!known && GetClassNameW(window, cls, 64) && lstrcmpW(cls, L"#32770") == 0) {
      args->found = window;
    }
  }
  return args->found ? FALSE : TRUE;
}

// Polls the installer's windows: the one asked for, and whether any shows.
HWND Find(Scenario& s, const std::wstring* caption) {
  FindArgs args = {s.process.dwProcessId, caption, &s.seen, nullptr, false};
  EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&args));
  if (args.anyVisible) s.anyShown = true;
  return args.found;
}

bool Exited(Scenario& s) { return WaitForSingleObject(s.process.hProcess, 0) == WAIT_OBJECT_0; }

struct DescribeArgs {
  DWORD pid;
  std::string* out;
};

BOOL CALLBACK DescribeWindow(HWND w, LPARAM p) {
  DescribeArgs* c = reinterpret_cast<DescribeArgs*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != c->pid || !IsWindowVisible(w)) return TRUE;
  *c->out += "\n    window \"" + Narrow(WindowText(w)) + "\":";
  for (HWND ch = GetWindow(w, GW_CHILD); ch; ch = GetWindow(ch, GW_HWNDNEXT)) {
    std::wstring t = WindowText(ch);
    if (t.empty()) continue;
    if (t.size() > 80) t = t.substr(0, 80) + L"...";
    *c->out += " [" + std::to_string(GetDlgCtrlID(ch)) + "]\"" + Narrow(t) + "\"";
  }
  return TRUE;
}

// Everything the installer shows now, for a failure message.
std::string Describe(Scenario& s) {
  std::string out;
  DescribeArgs args = {s.process.dwProcessId, &out};
  EnumWindows(DescribeWindow, reinterpret_cast<LPARAM>(&args));
  if (!out.empty()) return out;
  if (!Exited(s)) return " (no window shown)";
  DWORD code = 0;
  GetExitCodeProcess(s.process.hProcess, &code);
  return " (the installer has ended with code " + std::to_string(code) + ")";
}

void Fail(Scenario& s, const std::string& what) {
  if (s.failure.empty()) s.failure = what + "; seen:" + Describe(s);
}

HWND Control(Scenario& s, const std::string& id) {
  if (!s.current) return nullptr;
  return GetDlgItem(s.current, atoi(id.c_str()));
}

// The text of control `id`, or of every child joined ("any").
std::wstring ControlText(Scenario& s, const std::string& id) {
  if (id == "any") {
    std::wstring all;
    for (HWND ch = GetWindow(s.current, GW_CHILD); ch; ch = GetWindow(ch, GW_HWNDNEXT)) {
      all += WindowText(ch) + L"\n";
    }
    return all;
  }
  HWND c = Control(s, id);
  return c ? WindowText(c) : L"";
}

template <typename Pred>
bool Poll(Scenario& s, Pred done) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kWaitMs) {
    if (done()) return true;
    Find(s, nullptr);
    Sleep(kPollMs);
  }
  return false;
}

void SaveShot(HWND window, const std::wstring& file) {
  SetForegroundWindow(window);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  RECT r;
  GetWindowRect(window, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(size_t(stride) * h);
  GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  BITMAPFILEHEADER head = {};
  head.bfType = 0x4D42;
  head.bfOffBits = sizeof(head) + sizeof(info);
  head.bfSize = head.bfOffBits + DWORD(pixels.size());
  FILE* f = _wfopen(file.c_str(), L"wb");
  if (f) {
    fwrite(&head, sizeof(head), 1, f);
    fwrite(&info, sizeof(info), 1, f);
    fwrite(pixels.data(), 1, pixels.size(), f);
    fclose(f);
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

std::wstring InDir(Scenario& s, const std::string& path) {
  std::wstring p = Widen(path);
  if (p.size() > 1 && p[1] == L':') return p;
  return s.dir + L"\\" + p;
}

std::string ReadFileText(const std::wstring& path, bool* exists) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  *exists = f != nullptr;
  if (!f) return "";
  std::string data;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  fclose(f);
  return data;
}

void PressKey(HWND window, WPARAM key) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  DWORD thread = GetWindowThreadProcessId(window, nullptr);
  HWND target = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : window;
  UINT scan = MapVirtualKeyW(UINT(key), 0);
  PostMessageW(target, WM_KEYDOWN, key, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000u);
}

const char* const kSteps[] = {"dir",   "start", "wait",  "wait-new", "text",  "contains", "wait-contains",
                              "enabled", "set", "replace", "click", "enter", "gone", "shot", "size",
                              "scaled", "exit",  "shown", "file", "file-has", "file-lacks", "no-file",
                              "no-glob", "load-unsafe"};

void Step(Scenario& s, std::vector<std::string> w) {
  // "{dir}" stands for the working folder's full name.
  for (std::string& word : w) {
    size_t at = word.find("{dir}");
    if (at != std::string::npos) word.replace(at, 5, Narrow(s.dir));
  }
  const std::string& op = w[0];
  bool known = false;
  for (const char* k : kSteps) known = known || op == k;
  if (!known) return Fail(s, "unknown step \"" + op + "\"");
  auto need = [&](size_t n) {
    if (w.size() < n) Fail(s, "step \"" + op + "\" needs " + std::to_string(n - 1) + " words");
    return w.size() >= n;
  };
  if (op == "dir" && need(2)) {
    s.dir = g_root + L"\\" + Widen(w[1]);
  } else if (op == "start" && need(2)) {
    std::wstring line = L"\"" + InDir(s, w[1]) + L"\"";
    for (size_t i = 2; i < w.size(); i++) line += L" " + Widen(w[i]);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, s.dir.c_str(), &si,
                        &s.process)) {
      Fail(s, "cannot start " + w[1] + " (error " + std::to_string(GetLastError()) + ")");
      return;
    }
    s.running = true;
  } else if (op == "wait" && need(2)) {
    std::wstring caption = Widen(w[1]);
    HWND found = nullptr;
    if (!Poll(s, [&] { return (found = Find(s, &caption)) != nullptr || Exited(s); }) || !found) {
      Fail(s, "no window \"" + w[1] + "\"");
      return;
    }
    s.current = found;
    s.seen.push_back(found);
  } else if (op == "wait-new") {
    HWND found = nullptr;
    if (!Poll(s, [&] { return (found = Find(s, nullptr)) != nullptr || Exited(s); }) || !found) {
      Fail(s, "no new window");
      return;
    }
    s.current = found;
    s.seen.push_back(found);
  } else if ((op == "text" || op == "contains") && need(3)) {
    std::wstring got = ControlText(s, w[1]), want = Widen(w[2]);
    bool ok = op == "text" ? got == want : got.find(want) != std::wstring::npos;
    if (!ok) Fail(s, "control " + w[1] + " reads \"" + Narrow(got) + "\", expected " + op + " \"" + w[2] + "\"");
  } else if (op == "wait-contains" && need(3)) {
    std::wstring want = Widen(w[2]);
    if (!Poll(s, [&] { return ControlText(s, w[1]).find(want) != std::wstring::npos || Exited(s); }) ||
        ControlText(s, w[1]).find(want) == std::wstring::npos) {
      Fail(s, "control " + w[1] + " never showed \"" + w[2] + "\"");
    }
  } else if (op == "enabled" && need(3)) {
    HWND c = Control(s, w[1]);
    bool want = w[2] == "1";
    if (!c || (IsWindowEnabled(c) != FALSE) != want) {
      Fail(s, "control " + w[1] + (want ? " is not enabled" : " is not disabled"));
    }
  } else if (op == "set" && need(3)) {
    HWND c = Control(s, w[1]);
    std::wstring text = Widen(w[2]);
    if (!c) return Fail(s, "no control " + w[1]);
    DWORD_PTR r;
    SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                        5000, &r);
  } else if (op == "replace" && need(4)) {
    HWND c = Control(s, w[1]);
    if (!c) return Fail(s, "no control " + w[1]);
    std::wstring text = WindowText(c), from = Widen(w[2]);
    size_t at = text.find(from);
    if (at == std::wstring::npos) return Fail(s, "control " + w[1] + " lacks \"" + w[2] + "\"");
    text.replace(at, from.size(), Widen(w[3]));
    DWORD_PTR r;
    SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                        5000, &r);
  } else if (op == "click" && need(2)) {
    if (!s.current) return Fail(s, "no current window to click in");
    int id = atoi(w[1].c_str());
    PostMessageW(s.current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(s.current, id)));
  } else if (op == "enter") {
    if (!s.current) return Fail(s, "no current window");
    PressKey(s.current, VK_RETURN);
  } else if (op == "gone") {
    if (!Poll(s, [&] { return !IsWindow(s.current) || !IsWindowVisible(s.current); })) {
      Fail(s, "the window stays open");
    }
  } else if (op == "shot" && need(2)) {
    if (!s.current) return Fail(s, "no current window");
    SaveShot(s.current, g_root + L"\\" + Widen(w[1]));
  } else if (op == "size" && need(2)) {
    RECT r;
    GetClientRect(s.current, &r);
    g_sizes.push_back({w[1], r.right, r.bottom});
  } else if (op == "scaled" && need(4)) {
    RECT r;
    GetClientRect(s.current, &r);
    for (const Size& z : g_sizes) {
      if (z.name != w[1]) continue;
      int wantW = z.width * atoi(w[2].c_str()) / 100, wantH = z.height * atoi(w[3].c_str()) / 100;
      if (abs(r.right - wantW) > 3 || abs(r.bottom - wantH) > 3) {
        Fail(s, "client area " + std::to_string(r.right) + "x" + std::to_string(r.bottom) + ", expected " +
                    std::to_string(wantW) + "x" + std::to_string(wantH));
      }
      return;
    }
    Fail(s, "no remembered size " + w[1]);
  } else if (op == "exit" && need(2)) {
    if (!s.running) return Fail(s, "nothing started");
    if (!Poll(s, [&] { return Exited(s); })) return Fail(s, "the installer does not end");
    DWORD code = 0;
    GetExitCodeProcess(s.process.hProcess, &code);
    s.running = false;
    if (code != DWORD(atoi(w[1].c_str()))) {
      Fail(s, "exit code " + std::to_string(code) + ", expected " + w[1]);
    }
  } else if (op == "shown" && need(2)) {
    if (s.anyShown != (w[1] == "1")) Fail(s, s.anyShown ? "a window was shown" : "no window was shown");
  } else if (op == "file" && need(2)) {
    bool exists;
    std::string data = ReadFileText(InDir(s, w[1]), &exists);
    if (!exists) return Fail(s, "missing file " + w[1]);
    if (w.size() > 2 && data != w[2]) Fail(s, w[1] + " holds \"" + data + "\", expected \"" + w[2] + "\"");
  } else if ((op == "file-has" || op == "file-lacks") && need(3)) {
    bool exists;
    std::string data = ReadFileText(InDir(s, w[1]), &exists);
    if (!exists) return Fail(s, "missing file " + w[1]);
    bool has = data.find(w[2]) != std::string::npos;
    if (has != (op == "file-has")) {
      Fail(s, w[1] + (has ? " holds \"" : " lacks \"") + w[2] + "\": " + data);
    }
  } else if (op == "no-file" && need(2)) {
    bool exists;
    ReadFileText(InDir(s, w[1]), &exists);
    if (exists) Fail(s, "unexpected file " + w[1]);
  } else if (op == "no-glob" && need(2)) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(InDir(s, w[1]).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      Fail(s, "unexpected file " + Narrow(found.cFileName) + " (" + w[1] + ")");
    }
  } else if (op == "load-unsafe" && need(2)) {
    wchar_t old[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old);
    SetCurrentDirectoryW(s.dir.c_str());
    HMODULE m = LoadLibraryW(Widen(w[1]).c_str());
    if (m) FreeLibrary(m);
    SetCurrentDirectoryW(old);
  }
}

// Ends a scenario: a still running installer is stopped.
bool Finish(Scenario& s) {
  if (s.running) {
    if (s.failure.empty()) Fail(s, "the scenario ended while the installer still runs");
    TerminateProcess(s.process.hProcess, 99);
    WaitForSingleObject(s.process.hProcess, 10000);
  }
  if (s.process.hProcess) {
    CloseHandle(s.process.hProcess);
    CloseHandle(s.process.hThread);
  }
  if (s.failure.empty()) {
    printf("ok   %s\n", s.name.c_str());
  } else {
    printf("FAIL %s: %s\n", s.name.c_str(), s.failure.c_str());
  }
  fflush(stdout);
  return s.failure.empty();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) {
    fprintf(stderr, "usage: dialog_driver SCENARIOS.txt ROOT\n");
    return 2;
  }
  g_root = argv[2];
  FILE* f = _wfopen(argv[1], L"rb");
  if (!f) {
    fprintf(stderr, "cannot read the scenario file\n");
    return 2;
  }
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);

  int passed = 0, failed = 0;
  Scenario* s = nullptr;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "scenario") {
      if (s) (Finish(*s) ? passed : failed)++;
      delete s;
      s = new Scenario;
      s->name = words.size() > 1 ? words[1] : "?";
      s->dir = g_root;
      continue;
    }
    if (s && s->failure.empty()) Step(*s, words);
  }
  if (s) (Finish(*s) ? passed : failed)++;
  delete s;
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
