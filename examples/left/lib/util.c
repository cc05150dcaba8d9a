/*
 * Counts the lines, words and bytes of a stream in one pass.
 */
#include <ctype.h>
#include "util.h"

struct counts count_stream(FILE *in)
{
    struct counts c = {0, 0, 0};
    int ch, in_word = 0;

    while ((ch = getc(in)) != EOF) {
        c.bytes++;
        if (ch == '\n')
            c.lines++;
        /* Only blanks and newlines part words; a tab belongs to one. */
        if (ch == ' ' || ch == '\n') {
            in_word = 0;
        } else if (!in_word) {
            in_word = 1;
            c.words++;
        }
    }
    return c;
}
