/* wordcount 1.4: lines, words and bytes of standard input. */
#include <stdio.h>
#include "lib/util.h"

int main(void)
{
    struct counts c = count_stream(stdin);
    printf("%7ld %7ld %7ld\n", c.lines, c.words, c.bytes);
    return 0;
}
