// The shell's entry on Linux.
#include "product.h"

int main() { brindle::run_product(); }
