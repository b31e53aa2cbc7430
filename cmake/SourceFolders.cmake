# The library folders, lowest layer first. The root CMakeLists.txt adds them in this order, and
# cmake/CheckLayering.cmake lets a folder include headers of its own folder and of the folders
# listed before it only (a subfolder of a listed folder belongs to it).
set(MQ_SOURCE_FOLDERS
  platform/text
  platform/system
  platform/services
  platform/x11
  platform/net
  platform/ml
  platform/ml/runner
  platform/audio
  platform/input
  platform/input/x11
  platform/ui
  platform/ui/x11
  platform/ui/dbus
  DeduveCore/Text
  DeduveCore/Support
  DeduveCore/Hub
  DeduveCore/Tokenizers
  DivuvovIze/Logging
  DivuvovIze/Formatting
  DivuvovIze/Models
  DivuvovIze/Writing
  DivuvovIze/Audio
  DivuvovIze/Decoding
  DivuvovIze/Pipeline
  app
  tools)
