// The app build's payload: no bytes.
	.section .rodata.orvix_payload, "a"
	.balign 16
	.global orvix_payload
orvix_payload:
	.balign 8
	.global orvix_payload_size
orvix_payload_size:
	.quad 0
	.section .note.GNU-stack, "", @progbits
