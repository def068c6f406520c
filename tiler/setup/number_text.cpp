#include "setup/number_text.h"
