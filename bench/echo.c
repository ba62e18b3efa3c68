/* The floor of the start-up benchmark: the least a process can do to answer one line, a
   plain C program that copies its standard input to its standard output. */
#include <unistd.h>

int main(void) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = write(1, buffer + done, (size_t)(n - done));
            if (written <= 0) return 1;
            done += written;
        }
    }
}
