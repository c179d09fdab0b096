// Boost.Asio's compiled parts, once for the whole host (Beast's are in
// web/beast.cpp). The other files are built with
// BOOST_ASIO_SEPARATE_COMPILATION and see only the declarations, which takes
// a good part off each one's compile.
#include "bbs/asio.h"

#include <boost/asio/impl/src.hpp>
