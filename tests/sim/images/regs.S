@ Test image: main checks r0-r12, the flags and an IT block continuously while the tick
@ interrupts it; LR counts the passes. Marks 0xBAD on the first difference, 0x600D at the end.
    .syntax unified
    .thumb
    .text
    .global main
    .thumb_func
main:
    movs r0, #200
    movs r1, #0
    bl __Set                @ mark(0): start
    movs r0, #1
    movs r1, #2
    movs r2, #3
    movs r3, #4
    movs r4, #5
    movs r5, #6
    movs r6, #7
    movs r7, #8
    mov.w r8, #9
    mov.w r9, #10
    mov.w r10, #11
    mov.w r11, #12
    mov.w r12, #0x90000000  @ N and V set, Z and C clear
    ldr lr, =PASSES
    b pass

    .balign 1024
    .space 1002             @ so that the IT block below straddles a 1 KiB boundary
pass:
    msr APSR_nzcvq, r12
    .rept 6
    nop
    .endr
    ite mi
    addmi.w r0, r0, #1      @ runs: N is set
    .ifne (. - pass) - 22   @ a translated block ends here, at the 1 KiB boundary, inside the IT block
    .error "the IT block must straddle the 1 KiB boundary"
    .endif
    addpl.w r0, r0, #1      @ skipped, as long as the IT state survives an interrupt here
    sub.w r0, r0, #1
    .rept 60
    nop
    .endr
    bpl fail
    beq fail
    bcs fail
    bvc fail
    cmp r0, #1
    bne fail
    cmp r1, #2
    bne fail
    cmp r2, #3
    bne fail
    cmp r3, #4
    bne fail
    cmp r4, #5
    bne fail
    cmp r5, #6
    bne fail
    cmp r6, #7
    bne fail
    cmp r7, #8
    bne fail
    cmp r8, #9
    bne fail
    cmp r9, #10
    bne fail
    cmp r10, #11
    bne fail
    cmp r11, #12
    bne fail
    cmp r12, #0x90000000
    bne fail
    subs lr, lr, #1
    bne pass
    movs r0, #200
    movw r1, #0x600D
    bl __Set
    b done
fail:
    mov r4, lr              @ the passes left, for the message
    movs r0, #200
    movw r1, #0xBAD
    bl __Set
    movs r0, #200
    mov r1, r4
    bl __Set
done:
    movs r0, #201
    movs r1, #0
    bl __Set
1:  b 1b
    .ltorg
    .equ PASSES, 400000
