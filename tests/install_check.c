/* A C caller of the installed framework, built against the installed header
 * and library through pkg-config: converts U+AC00 and lists the conversions
 * of the module directory given as the argument. */
#include <icv_framework.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int error = 0;
    icv_conv* cv = icv_open("UCS-4BE", "JOHAP92", argv[1], 0, &error);
    if (cv == NULL) {
        fprintf(stderr, "open: %s\n", icv_strerror(error));
        return 1;
    }
    char in[] = {0, 0, (char)0xAC, 0};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t in_left = sizeof in, out_left = sizeof out;
    if (icv_iconv(cv, &ip, &in_left, &op, &out_left) == (size_t)-1) return 1;
    icv_close(cv);
    for (size_t i = 0; i < sizeof out - out_left; ++i) printf("%02X", (unsigned char)out[i]);
    printf("\n");

    icv_pair* pairs = NULL;
    size_t count = 0;
    if (icv_list(argv[1], &pairs, &count) != ICV_OK) return 1;
    for (size_t i = 0; i < count; ++i) printf("%s%%%s\n", pairs[i].from, pairs[i].to);
    icv_free_list(pairs, count);
    return 0;
}
