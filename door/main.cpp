/*
 * Hands the whole run to doormain, whose result becomes the exit status.
 */
#include "door/door.h"

int main() { return doormain(); }
