// Test child: puts its terminal in raw mode, writes argv[1] (a request to the terminal), reads
// what the terminal answers and prints it hex-escaped on one line as "REPLY <bytes>".
// argv[2] is how many control-sequence replies to wait for (default 1); after 3 s of silence
// it prints whatever it has.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int wanted = argc > 2 ? std::atoi(argv[2]) : 1;

  termios raw{};
  if (tcgetattr(STDIN_FILENO, &raw) != 0) return 3;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 3;

  const char* request = argv[1];
  if (write(STDOUT_FILENO, request, std::strlen(request)) < 0) return 4;

  std::string got;
  int complete = 0;
  // 0: outside a sequence, 1: after ESC, 2: inside CSI, 3: inside a string (OSC/DCS) reply
  int state = 0;
  while (complete < wanted) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    char c;
    if (read(STDIN_FILENO, &c, 1) != 1) break;
    got.push_back(c);
    unsigned char u = static_cast<unsigned char>(c);
    if (state == 0) {
      if (u == 0x1b) state = 1;
    } else if (state == 1) {
      state = c == '[' ? 2 : (c == ']' || c == 'P') ? 3 : 0;
      if (state == 0) ++complete;
    } else if (state == 2) {
      if (u >= 0x40 && u <= 0x7e) {
        ++complete;
        state = 0;
      }
    } else if (u == 0x07 || (u == '\\' && got.size() >= 2 && got[got.size() - 2] == 0x1b)) {
      ++complete;
      state = 0;
    }
  }

  std::string out = "REPLY ";
  for (unsigned char u : got) {
    if (u >= 0x20 && u < 0x7f && u != '\\') {
      out.push_back(static_cast<char>(u));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    }
  }
  out += "\r\n";
  if (write(STDOUT_FILENO, out.data(), out.size()) < 0) return 4;
  return 0;
}
