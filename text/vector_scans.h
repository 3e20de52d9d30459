// Every vector scan, for one vector type `V`: scan.cpp includes this file once a width, inside a
// namespace that names V. (No include guard: included once a width.)
#include "scan_common.h"
#include "length_vector.h"
#include "decode_vectors.h"
#include "encode_vectors.h"

#undef ENVLIST_SCAN
#undef ENVLIST_SCAN_ASIDE
