#include "platform/input/x11/X11PasteboardState.hpp"

#include <vector>

namespace platform {

namespace {

// Most conversions one MULTIPLE request may ask for: far more targets than any contents have.
constexpr std::size_t kMaxPairs = 256;

} // namespace

// The request's property holds (target, property) pairs. Each pair is converted into its own
// property as a single request would be; a pair that cannot be has its property replaced by
// None, and the list is written back, which tells the requestor what it got.
void X11Pasteboard::State::serveMultiple(const XSelectionRequestEvent &request,
                                         const PasteboardContents &served, Atom property,
                                         XSelectionEvent &reply) {
  if (request.property == None) {
    return; // the pairs can only be named in a property
  }
  const auto pairs = connection->readProperty(request.requestor, property,
                                              X11PropertyRead{.maxBytes = kMaxPairs * 2 * 4});
  if (!pairs || pairs->format != 32) {
    return;
  }
  const std::vector<std::uint32_t> atoms = pairs->items32();
  if (atoms.empty() || atoms.size() % 2 != 0) {
    return;
  }
  std::vector<long> answered(atoms.begin(), atoms.end());
  const Atom multiple = request.target;
  for (std::size_t i = 0; i < answered.size(); i += 2) {
    XSelectionRequestEvent one = request;
    one.target = static_cast<Atom>(answered[i]);
    one.property = static_cast<Atom>(answered[i + 1]);
    XSelectionEvent answer = reply;
    answer.target = one.target;
    answer.property = None;
    if (one.property != None && one.target != multiple) {
      serveItems(one, served, one.property, answer);
    }
    if (answer.property == None) {
      answered[i + 1] = None;
    }
  }
  XChangeProperty(connection->display(), request.requestor, property, pairs->type, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(answered.data()),
                  static_cast<int>(answered.size()));
  reply.property = property;
}

} // namespace platform
