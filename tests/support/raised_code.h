// The code of the CVirusException a call raises, 0 when it raises none.
#ifndef VQ_TESTS_SUPPORT_RAISED_CODE_H_
#define VQ_TESTS_SUPPORT_RAISED_CODE_H_

#include "common/virus_exception.h"

namespace vq::test {

template <class Call>
int CodeOf(Call&& call) {
  try {
    call();
  } catch (const CVirusException& e) {
    return e.code();
  }
  return 0;
}

}  // namespace vq::test

#endif  // VQ_TESTS_SUPPORT_RAISED_CODE_H_
