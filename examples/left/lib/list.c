/* A linked list of lines; no longer used since counting streams. */
#include <stdlib.h>

struct line {
    struct line *next;
    char *text;
};
