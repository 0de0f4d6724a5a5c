# Build settings shared by the project's own shared libraries.
#
# orv_bind_own_calls(<target>)
#   Calls from the library to its own functions stay direct and may be inlined, instead of going
#   through the dynamic linker's stubs: hot paths make many such calls per row or per call. Only for
#   libraries whose own functions nothing replaces from outside; replacing functions the library
#   merely uses (the global allocation operators, as the sanitizers and the memory tests do) still
#   works.
include_guard(GLOBAL)

function(orv_bind_own_calls target)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()
