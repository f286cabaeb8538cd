/* The floor a run of the tool is measured against: connect to the admin
 * socket, write one status request frame, read one reply frame, write its
 * payload to standard output, exit. No logging, no parsing. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int read_full(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa = {.sun_family = AF_UNIX};
  strncpy(sa.sun_path, argv[1], sizeof sa.sun_path - 1);
  if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) return 127;
  static const unsigned char frame[] = {0, 0, 0, 4, 0x08, 0x01, 0x12, 0x00};
  if (write(fd, frame, sizeof frame) != (ssize_t)sizeof frame) return 127;
  unsigned char header[4];
  if (read_full(fd, header, 4) != 0) return 127;
  uint32_t n = (uint32_t)header[0] << 24 | (uint32_t)header[1] << 16 |
               (uint32_t)header[2] << 8 | header[3];
  if (n > 1048576) return 127;
  unsigned char* payload = malloc(n ? n : 1);
  if (read_full(fd, payload, n) != 0) return 127;
  close(fd);
  if (write(1, payload, n) != (ssize_t)n) return 1;
  return 0;
}
