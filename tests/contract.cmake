# The front end's generated contract files must match contract/: a change to the contract
# that was not regenerated fails here.
add_test(NAME contract_generated
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/contract --check)
