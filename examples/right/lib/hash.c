/* Counting distinct words: a small open-addressing hash table. */
#include <stdlib.h>
#include <string.h>

unsigned long hash_word(const char *w)
{
    unsigned long h = 5381;
    while (*w)
        h = h * 33 + (unsigned char)*w++;
    return h;
}
