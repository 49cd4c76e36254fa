/* A loopback listener that records every connection it accepts, to show
 * that the page reached nothing. Prints its port on standard output, then
 * appends one line per accepted connection to the file given.
 * Usage: listener LOG_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: listener LOG_FILE\n");
    return 2;
  }
  int server = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (server < 0 || bind(server, (struct sockaddr*)&address, sizeof address) != 0 || listen(server, 16) != 0 ||
      getsockname(server, (struct sockaddr*)&address, &length) != 0) {
    perror("listener");
    return 1;
  }
  printf("%d\n", ntohs(address.sin_port));
  fflush(stdout);
  for (;;) {
    int client = accept(server, NULL, NULL);
    if (client < 0) continue;
    FILE* log = fopen(argv[1], "a");
    if (log != NULL) {
      fputs("connection\n", log);
      fclose(log);
    }
    close(client);
  }
}
