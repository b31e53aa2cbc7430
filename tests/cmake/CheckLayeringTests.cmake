# Runs cmake/CheckLayering.cmake on small planted trees, each breaking one rule (or none), and
# fails unless the checker refuses every broken tree with the reason named and accepts the sound
# one, with its root given absolute or relative:
#   cmake -DMQ_SOURCE=<source root> -DMQ_WORK=<empty-able scratch folder> -P CheckLayeringTests.cmake
# MQ_WORK is emptied first and removed at the end.

cmake_minimum_required(VERSION 3.25)
if(NOT MQ_SOURCE OR NOT MQ_WORK)
  message(FATAL_ERROR "CheckLayeringTests.cmake needs -DMQ_SOURCE=<source root> -DMQ_WORK=<folder>")
endif()
set(checker "${MQ_SOURCE}/cmake/CheckLayering.cmake")
file(REMOVE_RECURSE "${MQ_WORK}")
set(failures "")

# Headers every tree holds, one per layer the cases reach, none including another.
set(mq_plain_headers
  platform/system/Clock.hpp
  platform/ui/View.hpp
  platform/ml/runner/kernels/Gemm.hpp
  platform/ml/runner/ops/Linear.hpp
  DivuvovIze/Models/Model.hpp
  DivuvovIze/Pipeline/Pipeline.hpp
  app/services/Service.hpp
  app/views/Panel.hpp
  tests/support/TempDir.hpp)

# Plants tree `name`: the plain headers, then each "<file>|<include line>" of ARGN as <file>
# holding that line.
function(plant name)
  set(tree "${MQ_WORK}/${name}")
  foreach(header IN LISTS mq_plain_headers)
    file(WRITE "${tree}/${header}" "#pragma once\n")
  endforeach()
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} file)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${entry}" ${after} -1 line)
    file(WRITE "${tree}/${file}" "#pragma once\n\n${line}\n")
  endforeach()
endfunction()

# Runs the checker on tree `name` with MQ_ROOT=`root`, from `folder`; `expected` is "accepted" or
# the text the refusal must hold.
function(expect name root folder expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMQ_ROOT=${root}" -P "${checker}"
                  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
  if(expected STREQUAL "accepted")
    if(NOT status EQUAL 0)
      set(failures "${failures}\n${name}: refused a sound tree: ${said}" PARENT_SCOPE)
    endif()
  elseif(status EQUAL 0)
    set(failures "${failures}\n${name}: accepted, expected a refusal with: ${expected}"
        PARENT_SCOPE)
  else()
    string(FIND "${said}" "${expected}" at)
    if(at EQUAL -1)
      set(failures "${failures}\n${name}: refused without \"${expected}\": ${said}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# name | file | include line | what the refusal says
set(cases
  "UpwardInclude|platform/system/Timer.hpp|#include \"platform/ui/View.hpp\"|platform/system/Timer.hpp includes \"platform/ui/View.hpp\" (platform/system may not use platform/ui)"
  "AngleBracketProjectInclude|DivuvovIze/Models/Loader.hpp|#include <DivuvovIze/Pipeline/Pipeline.hpp>|DivuvovIze/Models may not use DivuvovIze/Pipeline"
  "UnknownFolder|platform/nowhere/Thing.hpp|#include <vector>|platform/nowhere/ is not a folder the layering knows"
  "IncludeOfAnUnknownFolder|platform/ui/Button.hpp|#include \"platform/nowhere/Thing.hpp\"|platform/nowhere/ is not a folder the layering knows"
  "RelativeUpwardInclude|DivuvovIze/Models/Loader.hpp|#include \"../Pipeline/Pipeline.hpp\"|DivuvovIze/Models/Loader.hpp includes \"../Pipeline/Pipeline.hpp\" (DivuvovIze/Pipeline/Pipeline.hpp) (DivuvovIze/Models may not use DivuvovIze/Pipeline)"
  "DotDotInsideAProjectPath|platform/system/Timer.hpp|#include \"platform/system/../ui/View.hpp\"|(platform/ui/View.hpp) (platform/system may not use platform/ui)"
  "IncludeOutsideTheRoot|platform/system/Timer.hpp|#include \"../../../elsewhere/Other.hpp\"|(../elsewhere/Other.hpp) (outside the source root)"
  "AppPartsOrder|app/services/Speaker.hpp|#include \"app/views/Panel.hpp\"|app's services may not use views"
  "RunnerSealed|platform/ui/Meter.hpp|#include \"platform/ml/runner/ops/Linear.hpp\"|only the runner uses its own headers"
  "RunnerLevels|platform/ml/runner/kernels/Pack.hpp|#include \"platform/ml/runner/ops/Linear.hpp\"|in the runner, kernels may not use ops"
  "TestsOnlyForTests|platform/system/Timer.hpp|#include \"tests/support/TempDir.hpp\"|only tests/ itself uses tests/")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 line)
  list(GET fields 3 expected)
  plant(${name} "${file}|${line}")
  expect(${name} "${MQ_WORK}/${name}" "${MQ_WORK}" "${expected}")
endforeach()

# A sound tree, with includes the compiler finds next to the including file or through "..",
# passes with its root given absolute, relative to the current folder, or as the current folder.
plant(Sound
  "DivuvovIze/Pipeline/Runner.hpp|#include \"../Models/Model.hpp\""
  "DivuvovIze/Pipeline/Stage.hpp|#include \"Pipeline.hpp\""
  "platform/ui/Button.hpp|#include \"./View.hpp\""
  "app/views/Meter.hpp|#include <app/services/Service.hpp>"
  "platform/ml/runner/ops/Softmax.hpp|#include \"platform/ml/runner/kernels/Gemm.hpp\"")
expect(SoundAbsoluteRoot "${MQ_WORK}/Sound" "${MQ_WORK}" accepted)
expect(SoundRelativeRoot "Sound" "${MQ_WORK}" accepted)
expect(SoundRootIsTheCurrentFolder "." "${MQ_WORK}/Sound" accepted)
expect(SoundRootWithATrailingSlash "./" "${MQ_WORK}/Sound" accepted)

# A relative root still finds the violations, named from the root.
plant(BrokenRelative "DivuvovIze/Models/Loader.hpp|#include \"../Pipeline/Pipeline.hpp\"")
expect(BrokenRelativeRoot "." "${MQ_WORK}/BrokenRelative"
       "DivuvovIze/Models/Loader.hpp includes \"../Pipeline/Pipeline.hpp\"")

file(REMOVE_RECURSE "${MQ_WORK}")
if(failures)
  message(FATAL_ERROR "The layering check misjudged planted trees:${failures}")
endif()
message(STATUS "The layering check refuses every planted violation and accepts the sound tree")
