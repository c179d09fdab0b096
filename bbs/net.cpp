// Boost.Asio's and Boost.Beast's compiled parts, once for the whole host. The
// other files are built with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION and see only their declarations, which
// takes a good part off each one's compile.
#include "bbs/net.h"

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
