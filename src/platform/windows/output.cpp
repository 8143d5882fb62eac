#include "platform/output.h"

#include <windows.h>

#include <string>

// Text-mode output, as the runtime's stream gave it: each "\n" as CR LF. A
// pipe in no-wait mode that is full takes fewer bytes than offered, even
// none, and says it succeeded: the rest waits and is offered again. Only a
// failed write (no reader, a full disk, no standard output) ends it.
bool WriteStandardOutput(const char* data, std::size_t size) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::string text;
  text.reserve(size + size / 8);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      text += '\r';
    }
    text += data[i];
  }
  const char* next = text.data();
  std::size_t left = text.size();
  DWORD pause = 1;
  while (left > 0) {
    const DWORD offered = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(out, next, offered, &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      // Only a pipe in no-wait mode takes nothing and says it succeeded; a
      // handle of any other kind that does so would take nothing for ever.
      DWORD state = 0;
      if (GetFileType(out) != FILE_TYPE_PIPE ||
          (GetNamedPipeHandleState(out, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
           (state & PIPE_NOWAIT) == 0)) {
        return false;
      }
      // No way to wait on a pipe for room: a short sleep, longer each time
      // the reader is still away.
      Sleep(pause);
      pause = pause < 64 ? pause * 2 : pause;
      continue;
    }
    pause = 1;
    next += written;
    left -= written;
  }
  return true;
}

bool IsStandardOutputInteractive() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR;
}

// The text is in the code page: a reader decodes it with the same code page
// and breaks lines where the character is a break, whatever its bytes. So
// each character is judged as the code page reads it: 0x85 is "..." (U+2026)
// in 1252 and stays; in the UTF-8 code page the bytes of U+2028 go. Bytes
// below 0x80 are ASCII in every code page Windows uses as the system's.
void MaskLineSeparators(std::string* text, unsigned codePage) {
  const UINT page = codePage == CP_ACP ? GetACP() : codePage;
  if (page == CP_UTF8) {
    MaskUtf8LineSeparators(text);
    return;
  }
  std::string& s = *text;
  std::size_t to = 0;
  for (std::size_t from = 0; from < s.size();) {
    const unsigned char byte = static_cast<unsigned char>(s[from]);
    std::size_t length = 1;
    bool separator = false;
    if (byte >= 0x80) {
      if (IsDBCSLeadByteEx(page, byte) && from + 1 < s.size()) {
        length = 2;
      }
      wchar_t wide[2];
      const int units = MultiByteToWideChar(page, 0, &s[from], static_cast<int>(length), wide, 2);
      separator = units == 1 && (wide[0] == 0x0085 || wide[0] == 0x2028 || wide[0] == 0x2029);
    }
    if (separator) {
      s[to++] = '?';
    } else {
      for (std::size_t i = 0; i < length; ++i) {
        s[to++] = s[from + i];
      }
    }
    from += length;
  }
  s.resize(to);
}

void MaskLineSeparators(std::string* text) {
  MaskLineSeparators(text, CP_ACP);
}
