# Every instruction form of the 386, the 486 and the 387, and the later ones
# that i686 code holds, in Intel syntax; with 16-bit operand and address
# sizes, segment overrides and lock/rep prefixes.
        .intel_syntax noprefix
        .text
        .globl  forms
        .type   forms, @function
forms:
        add al,cl
        add ch,byte ptr [ebx+4]
        add byte ptr [esi+ecx*2],dh
        add eax,edx
        add ecx,dword ptr [ebp-8]
        add dword ptr [eax],esi
        add ax,bx
        add word ptr [edi],cx
        add dx,word ptr ds:0x1000
        add al,0x12
        add ax,0x1234
        add eax,0x12345678
        add bl,0x7f
        add byte ptr [eax+0x10],0x80
        add ecx,0x12345
        add dword ptr [esp+4],0x1000
        add word ptr [ebx],0x1234
        add edx,-3
        add word ptr [ecx],5
        add dword ptr [ebp-0x20],-1
        or al,cl
        or ch,byte ptr [ebx+4]
        or byte ptr [esi+ecx*2],dh
        or eax,edx
        or ecx,dword ptr [ebp-8]
        or dword ptr [eax],esi
        or ax,bx
        or word ptr [edi],cx
        or dx,word ptr ds:0x1000
        or al,0x12
        or ax,0x1234
        or eax,0x12345678
        or bl,0x7f
        or byte ptr [eax+0x10],0x80
        or ecx,0x12345
        or dword ptr [esp+4],0x1000
        or word ptr [ebx],0x1234
        or edx,-3
        or word ptr [ecx],5
        or dword ptr [ebp-0x20],-1
        adc al,cl
        adc ch,byte ptr [ebx+4]
        adc byte ptr [esi+ecx*2],dh
        adc eax,edx
        adc ecx,dword ptr [ebp-8]
        adc dword ptr [eax],esi
        adc ax,bx
        adc word ptr [edi],cx
        adc dx,word ptr ds:0x1000
        adc al,0x12
        adc ax,0x1234
        adc eax,0x12345678
        adc bl,0x7f
        adc byte ptr [eax+0x10],0x80
        adc ecx,0x12345
        adc dword ptr [esp+4],0x1000
        adc word ptr [ebx],0x1234
        adc edx,-3
        adc word ptr [ecx],5
        adc dword ptr [ebp-0x20],-1
        sbb al,cl
        sbb ch,byte ptr [ebx+4]
        sbb byte ptr [esi+ecx*2],dh
        sbb eax,edx
        sbb ecx,dword ptr [ebp-8]
        sbb dword ptr [eax],esi
        sbb ax,bx
        sbb word ptr [edi],cx
        sbb dx,word ptr ds:0x1000
        sbb al,0x12
        sbb ax,0x1234
        sbb eax,0x12345678
        sbb bl,0x7f
        sbb byte ptr [eax+0x10],0x80
        sbb ecx,0x12345
        sbb dword ptr [esp+4],0x1000
        sbb word ptr [ebx],0x1234
        sbb edx,-3
        sbb word ptr [ecx],5
        sbb dword ptr [ebp-0x20],-1
        and al,cl
        and ch,byte ptr [ebx+4]
        and byte ptr [esi+ecx*2],dh
        and eax,edx
        and ecx,dword ptr [ebp-8]
        and dword ptr [eax],esi
        and ax,bx
        and word ptr [edi],cx
        and dx,word ptr ds:0x1000
        and al,0x12
        and ax,0x1234
        and eax,0x12345678
        and bl,0x7f
        and byte ptr [eax+0x10],0x80
        and ecx,0x12345
        and dword ptr [esp+4],0x1000
        and word ptr [ebx],0x1234
        and edx,-3
        and word ptr [ecx],5
        and dword ptr [ebp-0x20],-1
        sub al,cl
        sub ch,byte ptr [ebx+4]
        sub byte ptr [esi+ecx*2],dh
        sub eax,edx
        sub ecx,dword ptr [ebp-8]
        sub dword ptr [eax],esi
        sub ax,bx
        sub word ptr [edi],cx
        sub dx,word ptr ds:0x1000
        sub al,0x12
        sub ax,0x1234
        sub eax,0x12345678
        sub bl,0x7f
        sub byte ptr [eax+0x10],0x80
        sub ecx,0x12345
        sub dword ptr [esp+4],0x1000
        sub word ptr [ebx],0x1234
        sub edx,-3
        sub word ptr [ecx],5
        sub dword ptr [ebp-0x20],-1
        xor al,cl
        xor ch,byte ptr [ebx+4]
        xor byte ptr [esi+ecx*2],dh
        xor eax,edx
        xor ecx,dword ptr [ebp-8]
        xor dword ptr [eax],esi
        xor ax,bx
        xor word ptr [edi],cx
        xor dx,word ptr ds:0x1000
        xor al,0x12
        xor ax,0x1234
        xor eax,0x12345678
        xor bl,0x7f
        xor byte ptr [eax+0x10],0x80
        xor ecx,0x12345
        xor dword ptr [esp+4],0x1000
        xor word ptr [ebx],0x1234
        xor edx,-3
        xor word ptr [ecx],5
        xor dword ptr [ebp-0x20],-1
        cmp al,cl
        cmp ch,byte ptr [ebx+4]
        cmp byte ptr [esi+ecx*2],dh
        cmp eax,edx
        cmp ecx,dword ptr [ebp-8]
        cmp dword ptr [eax],esi
        cmp ax,bx
        cmp word ptr [edi],cx
        cmp dx,word ptr ds:0x1000
        cmp al,0x12
        cmp ax,0x1234
        cmp eax,0x12345678
        cmp bl,0x7f
        cmp byte ptr [eax+0x10],0x80
        cmp ecx,0x12345
        cmp dword ptr [esp+4],0x1000
        cmp word ptr [ebx],0x1234
        cmp edx,-3
        cmp word ptr [ecx],5
        cmp dword ptr [ebp-0x20],-1
        inc eax
        dec eax
        push eax
        pop eax
        inc ecx
        dec ecx
        push ecx
        pop ecx
        inc edx
        dec edx
        push edx
        pop edx
        inc ebx
        dec ebx
        push ebx
        pop ebx
        inc esp
        dec esp
        push esp
        pop esp
        inc ebp
        dec ebp
        push ebp
        pop ebp
        inc esi
        dec esi
        push esi
        pop esi
        inc edi
        dec edi
        push edi
        pop edi
        inc ax
        push ax
        pop ax
        inc cx
        push cx
        pop cx
        inc dx
        push dx
        pop dx
        inc bx
        push bx
        pop bx
        inc sp
        push sp
        pop sp
        inc bp
        push bp
        pop bp
        inc si
        push si
        pop si
        inc di
        push di
        pop di
        push es
        pop es
        push cs
        push ss
        pop ss
        push ds
        pop ds
        push fs
        pop fs
        push gs
        pop gs
        daa
        das
        aaa
        aas
        pushad
        popad
        pushaw
        popaw
        bound eax,qword ptr [ebx]
        bound ax,dword ptr [ecx]
        arpl word ptr [eax],dx
        arpl cx,bx
        push 0x12345678
        push 0x12
        push -1
        pushw 0x1234
        imul eax,ebx,0x12345
        imul ecx,dword ptr [esi],-2
        imul dx,ax,0x300
        imul esi,edi,5
        insb
        insd
        insw
        outsb
        outsd
        outsw
        rep insb
        rep outsd
        jo forms
        jo far_target
        jno forms
        jno far_target
        jb forms
        jb far_target
        jae forms
        jae far_target
        je forms
        je far_target
        jne forms
        jne far_target
        jbe forms
        jbe far_target
        ja forms
        ja far_target
        js forms
        js far_target
        jns forms
        jns far_target
        jp forms
        jp far_target
        jnp forms
        jnp far_target
        jl forms
        jl far_target
        jge forms
        jge far_target
        jle forms
        jle far_target
        jg forms
        jg far_target
        test byte ptr [eax],bl
        test ecx,edx
        test dword ptr [ebx+8],esi
        test ax,cx
        xchg byte ptr [eax],bl
        xchg ecx,edx
        xchg dword ptr [ebx+8],esi
        xchg ax,cx
        xchg ecx,eax
        xchg edi,eax
        xchg bx,ax
        nop
        pause
        mov al,bl
        mov byte ptr [ebx],cl
        mov dl,byte ptr [ebp-1]
        mov eax,ecx
        mov dword ptr [esp+8],edi
        mov esi,dword ptr [eax+ecx*4]
        mov ax,word ptr [ebx]
        mov word ptr [edi+2],dx
        mov word ptr [eax],es
        mov ax,ds
        mov ecx,fs
        mov ss,word ptr [ebx]
        mov ds,ax
        mov gs,ecx
        lea eax,[ebx+ecx*8+0x10]
        lea esi,[esi+0]
        lea edi,[edi*1+0]
        lea cx,[eax+4]
        pop dword ptr [eax]
        pop word ptr [ebx+4]
        cwde
        cbw
        cdq
        cwd
        call 0x1234:0x56789abc
        callw 0x12:0x3456
        fwait
        pushfd
        popfd
        pushfw
        popfw
        sahf
        lahf
        mov al,byte ptr ds:0x12345678
        mov eax,dword ptr ds:0x12345678
        mov ax,word ptr ds:0x1234
        mov byte ptr ds:0x12345678,al
        mov dword ptr ds:0x12345678,eax
        mov word ptr ds:0x10,ax
        mov eax,dword ptr fs:0x18
        movsb
        movsd
        movsw
        cmpsb
        cmpsd
        cmpsw
        rep movsb
        rep movsd
        rep movsw
        repz cmpsb
        repnz cmpsd
        test al,0x12
        test ax,0x1234
        test eax,0x12345678
        stosb
        stosd
        stosw
        lodsb
        lodsd
        lodsw
        scasb
        scasd
        scasw
        rep stosb
        rep stosd
        repnz scasb
        repz scasw
        rep lodsb
        movsb es:[edi],byte ptr fs:[esi]
        lodsd eax,dword ptr cs:[esi]
        mov al,0x1
        mov cl,0x2
        mov dl,0x3
        mov bl,0x4
        mov ah,0x5
        mov ch,0x6
        mov dh,0x7
        mov bh,0x8
        mov eax,0x12345670
        mov ecx,0x12345671
        mov edx,0x12345672
        mov ebx,0x12345673
        mov esp,0x12345674
        mov ebp,0x12345675
        mov esi,0x12345676
        mov edi,0x12345677
        mov ax,0x1230
        mov cx,0x1231
        mov dx,0x1232
        mov bx,0x1233
        mov sp,0x1234
        mov bp,0x1235
        mov si,0x1236
        mov di,0x1237
        rol al,1
        rol byte ptr [ebx],cl
        rol eax,1
        rol dword ptr [esi+4],cl
        rol ecx,5
        rol byte ptr [eax],3
        rol dx,cl
        rol word ptr [edi],7
        rol edi,cl
        ror al,1
        ror byte ptr [ebx],cl
        ror eax,1
        ror dword ptr [esi+4],cl
        ror ecx,5
        ror byte ptr [eax],3
        ror dx,cl
        ror word ptr [edi],7
        ror edi,cl
        rcl al,1
        rcl byte ptr [ebx],cl
        rcl eax,1
        rcl dword ptr [esi+4],cl
        rcl ecx,5
        rcl byte ptr [eax],3
        rcl dx,cl
        rcl word ptr [edi],7
        rcl edi,cl
        rcr al,1
        rcr byte ptr [ebx],cl
        rcr eax,1
        rcr dword ptr [esi+4],cl
        rcr ecx,5
        rcr byte ptr [eax],3
        rcr dx,cl
        rcr word ptr [edi],7
        rcr edi,cl
        shl al,1
        shl byte ptr [ebx],cl
        shl eax,1
        shl dword ptr [esi+4],cl
        shl ecx,5
        shl byte ptr [eax],3
        shl dx,cl
        shl word ptr [edi],7
        shl edi,cl
        shr al,1
        shr byte ptr [ebx],cl
        shr eax,1
        shr dword ptr [esi+4],cl
        shr ecx,5
        shr byte ptr [eax],3
        shr dx,cl
        shr word ptr [edi],7
        shr edi,cl
        sar al,1
        sar byte ptr [ebx],cl
        sar eax,1
        sar dword ptr [esi+4],cl
        sar ecx,5
        sar byte ptr [eax],3
        sar dx,cl
        sar word ptr [edi],7
        sar edi,cl
        .byte 0xd0, 0xf0
        .byte 0xc1, 0xf3, 0x03
        ret 8
        ret
        retw 4
        retw
        les eax,fword ptr [ebx]
        lds ecx,fword ptr [esi+4]
        les ax,dword ptr [eax]
        mov byte ptr [eax],0x12
        mov dword ptr [ebx+8],0x12345678
        mov word ptr [ecx],0x1234
        mov dword ptr ds:0x1000,5
        mov ecx,0x10
        enter 0x10,0
        enter 0x100,3
        leave
        leavew
        retf 8
        retf
        int3
        int 0x80
        into
        iretd
        iretw
        aam
        aad
        aam 0x10
        aad 8
        xlat byte ptr [ebx]
        xlat byte ptr es:[ebx]
1:      loopne 1b
        loope 1b
        loop 1b
        jecxz 1b
        jcxz 1b
        in al,0x60
        in eax,0x40
        in ax,0x20
        out 0x80,al
        out 0x40,eax
        out 0x20,ax
        in al,dx
        in eax,dx
        in ax,dx
        out dx,al
        out dx,eax
        out dx,ax
        call forms
        call far_target
        jmp far_target
        jmp 0x1234:0x56789abc
        jmpw 0x12:0x3456
        jmp 1b
        lock add dword ptr [eax],ebx
        lock inc dword ptr [ecx]
        lock xchg dword ptr [eax],ecx
        lock cmpxchg dword ptr [ebx],edx
        hlt
        cmc
        test byte ptr [eax],0x12
        test ebx,0x12345678
        test word ptr [esi],0x1234
        not al
        not dword ptr [eax]
        neg ecx
        neg word ptr [ebx]
        mul bl
        mul dword ptr [esi]
        imul cl
        imul dword ptr [ebp-4]
        div dx
        div ecx
        idiv byte ptr [eax]
        idiv edi
        clc
        stc
        cli
        sti
        cld
        std
        inc byte ptr [eax]
        dec byte ptr [ebx+1]
        inc dword ptr [ecx]
        dec word ptr [edx]
        call eax
        call dword ptr [ebx+8]
        call fword ptr [eax]
        jmp ecx
        jmp dword ptr [eax*4+0x1000]
        jmp fword ptr [ebx]
        push dword ptr [esi]
        push word ptr [edi]
        callw word ptr [eax]
        jmpw bx
        sldt eax
        sldt word ptr [ebx]
        str ecx
        str word ptr [eax]
        lldt ax
        lldt word ptr [esi]
        ltr dx
        ltr word ptr [ebx]
        verr ax
        verr word ptr [ecx]
        verw bx
        verw word ptr [edx]
        sgdt [eax]
        sidt [ebx+4]
        lgdt [ecx]
        lidt [edx]
        smsw eax
        smsw word ptr [ebx]
        lmsw ax
        lmsw word ptr [esi]
        invlpg [eax]
        invlpg [ebx+0x1000]
        lar eax,ebx
        lar ecx,word ptr [esi]
        lsl edx,eax
        lsl ax,word ptr [ebx]
        clts
        invd
        wbinvd
        ud2
        mov eax,cr0
        mov cr0,eax
        mov ebx,cr2
        mov cr3,ecx
        mov edx,cr4
        mov cr4,esi
        mov eax,dr0
        mov dr7,ebx
        mov esi,dr6
        mov dr1,edi
        mov eax,tr6
        mov tr7,ebx
        wrmsr
        rdtsc
        rdmsr
        rdpmc
        cpuid
        rsm
        cmovo eax,ebx
        cmovo cx,word ptr [esi]
        seto al
        seto byte ptr [ebx+1]
        cmovno eax,ebx
        cmovno cx,word ptr [esi]
        setno al
        setno byte ptr [ebx+1]
        cmovb eax,ebx
        cmovb cx,word ptr [esi]
        setb al
        setb byte ptr [ebx+1]
        cmovae eax,ebx
        cmovae cx,word ptr [esi]
        setae al
        setae byte ptr [ebx+1]
        cmove eax,ebx
        cmove cx,word ptr [esi]
        sete al
        sete byte ptr [ebx+1]
        cmovne eax,ebx
        cmovne cx,word ptr [esi]
        setne al
        setne byte ptr [ebx+1]
        cmovbe eax,ebx
        cmovbe cx,word ptr [esi]
        setbe al
        setbe byte ptr [ebx+1]
        cmova eax,ebx
        cmova cx,word ptr [esi]
        seta al
        seta byte ptr [ebx+1]
        cmovs eax,ebx
        cmovs cx,word ptr [esi]
        sets al
        sets byte ptr [ebx+1]
        cmovns eax,ebx
        cmovns cx,word ptr [esi]
        setns al
        setns byte ptr [ebx+1]
        cmovp eax,ebx
        cmovp cx,word ptr [esi]
        setp al
        setp byte ptr [ebx+1]
        cmovnp eax,ebx
        cmovnp cx,word ptr [esi]
        setnp al
        setnp byte ptr [ebx+1]
        cmovl eax,ebx
        cmovl cx,word ptr [esi]
        setl al
        setl byte ptr [ebx+1]
        cmovge eax,ebx
        cmovge cx,word ptr [esi]
        setge al
        setge byte ptr [ebx+1]
        cmovle eax,ebx
        cmovle cx,word ptr [esi]
        setle al
        setle byte ptr [ebx+1]
        cmovg eax,ebx
        cmovg cx,word ptr [esi]
        setg al
        setg byte ptr [ebx+1]
        cmovne edx,dword ptr [eax+ecx*4]
        bt eax,ebx
        bt dword ptr [esi],ecx
        bt word ptr [eax],dx
        bt ecx,5
        bt dword ptr [ebx],0x1f
        bt ax,3
        bts eax,ebx
        bts dword ptr [esi],ecx
        bts word ptr [eax],dx
        bts ecx,5
        bts dword ptr [ebx],0x1f
        bts ax,3
        btr eax,ebx
        btr dword ptr [esi],ecx
        btr word ptr [eax],dx
        btr ecx,5
        btr dword ptr [ebx],0x1f
        btr ax,3
        btc eax,ebx
        btc dword ptr [esi],ecx
        btc word ptr [eax],dx
        btc ecx,5
        btc dword ptr [ebx],0x1f
        btc ax,3
        shld eax,ebx,4
        shld dword ptr [esi],ecx,0x1f
        shld eax,edx,cl
        shld word ptr [ebx],ax,cl
        shrd eax,ebx,4
        shrd dword ptr [esi],ecx,0x1f
        shrd eax,edx,cl
        shrd dx,ax,3
        cmpxchg byte ptr [eax],bl
        cmpxchg ecx,edx
        cmpxchg word ptr [ebx],cx
        lss esp,fword ptr [eax]
        lfs ebx,fword ptr [ecx]
        lgs edx,fword ptr [esi]
        lfs ax,dword ptr [ebx]
        movzx eax,bl
        movzx ecx,byte ptr [esi]
        movzx edx,ax
        movzx ebx,word ptr [eax]
        movzx ax,cl
        movsx eax,bl
        movsx ecx,byte ptr [esi]
        movsx edx,ax
        movsx ebx,word ptr [eax]
        movsx ax,byte ptr [ebx]
        xadd byte ptr [eax],bl
        xadd ecx,edx
        xadd dword ptr [esi],eax
        lock xadd dword ptr [ebx],ecx
        cmpxchg8b qword ptr [esi]
        lock cmpxchg8b qword ptr [eax+8]
        bswap eax
        bswap ecx
        bswap edx
        bswap ebx
        bswap esp
        bswap ebp
        bswap esi
        bswap edi
        bsf eax,ebx
        bsf ecx,dword ptr [esi]
        bsr edx,eax
        bsr ax,word ptr [ebx]
        imul eax,ebx
        imul ecx,dword ptr [esi+4]
        imul dx,ax
        fadd dword ptr [eax]
        fadd qword ptr [ebx+8]
        fadd st,st(3)
        fmul dword ptr [eax]
        fmul qword ptr [ebx+8]
        fmul st,st(3)
        fcom dword ptr [eax]
        fcom qword ptr [ebx+8]
        fcom st(3)
        fcomp dword ptr [eax]
        fcomp qword ptr [ebx+8]
        fcomp st(3)
        fsub dword ptr [eax]
        fsub qword ptr [ebx+8]
        fsub st,st(3)
        fsubr dword ptr [eax]
        fsubr qword ptr [ebx+8]
        fsubr st,st(3)
        fdiv dword ptr [eax]
        fdiv qword ptr [ebx+8]
        fdiv st,st(3)
        fdivr dword ptr [eax]
        fdivr qword ptr [ebx+8]
        fdivr st,st(3)
        fadd st(2),st
        faddp st(1),st
        fiadd dword ptr [esi]
        fiadd word ptr [edi]
        fmul st(2),st
        fmulp st(1),st
        fimul dword ptr [esi]
        fimul word ptr [edi]
        fsub st(2),st
        fsubp st(1),st
        fisub dword ptr [esi]
        fisub word ptr [edi]
        fsubr st(2),st
        fsubrp st(1),st
        fisubr dword ptr [esi]
        fisubr word ptr [edi]
        fdiv st(2),st
        fdivp st(1),st
        fidiv dword ptr [esi]
        fidiv word ptr [edi]
        fdivr st(2),st
        fdivrp st(1),st
        fidivr dword ptr [esi]
        fidivr word ptr [edi]
        ficom dword ptr [eax]
        ficomp word ptr [ebx]
        ficom word ptr [ecx]
        ficomp dword ptr [edx]
        fld dword ptr [eax]
        fld qword ptr [ebx]
        fld tbyte ptr [ecx]
        fld st(2)
        fst dword ptr [eax]
        fst qword ptr [esi]
        fst st(4)
        fstp dword ptr [eax]
        fstp qword ptr [ebp-8]
        fstp tbyte ptr [ebx]
        fstp st(1)
        fxch st(1)
        fxch st(5)
        fnop
        fchs
        fabs
        ftst
        fxam
        fld1
        fldl2t
        fldl2e
        fldpi
        fldlg2
        fldln2
        fldz
        f2xm1
        fyl2x
        fptan
        fpatan
        fxtract
        fprem1
        fdecstp
        fincstp
        fprem
        fyl2xp1
        fsqrt
        fsincos
        frndint
        fscale
        fsin
        fcos
        fldenv [eax]
        fldcw word ptr [ebx]
        fnstenv [ecx]
        fnstcw word ptr [edx]
        fstenv [eax]
        fstcw word ptr [ebx]
        fild dword ptr [eax]
        fild word ptr [ebx]
        fild qword ptr [ecx]
        fist dword ptr [eax]
        fist word ptr [esi]
        fistp dword ptr [eax]
        fistp word ptr [ebx]
        fistp qword ptr [ecx]
        fbld tbyte ptr [eax]
        fbstp tbyte ptr [ebx]
        fcmovb st,st(1)
        fcmove st,st(2)
        fcmovbe st,st(3)
        fcmovu st,st(4)
        fcmovnb st,st(1)
        fcmovne st,st(2)
        fcmovnbe st,st(3)
        fcmovnu st,st(4)
        fucompp
        fnclex
        fninit
        fclex
        finit
        fucomi st,st(1)
        fcomi st,st(2)
        fucomip st,st(3)
        fcomip st,st(4)
        ffree st(1)
        fucom st(2)
        fucomp st(3)
        frstor [eax]
        fnsave [ebx]
        fsave [ecx]
        fnstsw word ptr [eax]
        fnstsw ax
        fstsw ax
        fcompp
        faddp
        fmulp
        fsubp
        fdivp
        .byte 0xd9, 0xd0
        addr16 mov eax,dword ptr [bx+si]
        addr16 mov ecx,dword ptr [bp+di+4]
        addr16 mov edx,dword ptr [si+0x1234]
        addr16 mov al,byte ptr [bx]
        addr16 lea eax,[bp-2]
        addr16 mov eax,ds:0x1234
        addr16 mov dword ptr ds:0x1234,5
        addr16 movsb
        addr16 mov ax,word ptr [di]
        addr16 fld dword ptr [bx+si+8]
        jcxz 2f
        .byte 0x67, 0xe3, 0x00
        addr16 loop 2f
2:      mov ax,0x1234
        mov word ptr [eax+0x10],0x5678
        push ax
        data16 push 0x12
        data16 jmp 2b
        data16 call 2b
        .byte 0x66, 0x0f, 0x84, 0x00, 0x00
        data16 ret
        cs nop
        ds push eax
        .byte 0xf0, 0xf3, 0xa4
        fs rep stosd
        rep nop
        .byte 0x66, 0x67, 0xc7, 0x07, 0x34, 0x12, 0x78, 0x56
        .byte 0x26, 0x66, 0x67, 0x81, 0x84, 0x00, 0x11, 0x22, 0x33, 0x44
        .byte 0x65, 0x3e, 0x26, 0xf0, 0x66, 0x81, 0x84, 0x88, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66
        .byte 0x0f, 0xaa
        .size   forms, .-forms

        .globl  far_target
        .type   far_target, @function
far_target:
        ret
        .size   far_target, .-far_target

# Every kind of relocation that gcc and as write for i386 code, in the
# operands that hold them, cold code in a section of its own, and a jump
# table in .rodata.
        .globl  relocated
        .type   relocated, @function
relocated:
        mov     eax,dword ptr ext_counter
        mov     dword ptr ext_counter+8,ecx
        mov     ecx,dword ptr [ext_table+eax*4]
        push    offset ext_counter
        push    offset .Lstring
        mov     eax,offset ext_table+12
        cmp     dword ptr [eax],offset ext_counter
        call    ext_function
        jmp     ext_function
        jne     ext_function
        call    ext_function@PLT
        call    __x86.get_pc_thunk.bx
        add     ebx,offset _GLOBAL_OFFSET_TABLE_
        mov     eax,dword ptr [ebx+ext_counter@GOT]
        lea     eax,[ebx+.Lstring@GOTOFF]
        mov     eax,dword ptr [ebx+local_word@GOTOFF]
        mov     eax,dword ptr gs:own_tls@ntpoff
        mov     eax,offset own_tls@tpoff
        mov     eax,dword ptr [ebx+ext_tls@gotntpoff]
        mov     eax,dword ptr [ebx+ext_tls@gottpoff]
        mov     eax,dword ptr ext_tls@indntpoff
        lea     eax,[ebx*1+ext_tls@tlsgd]
        lea     eax,[ebx+own_tls@tlsldm]
        lea     eax,[eax+own_tls@dtpoff]
        lea     eax,[ebx+ext_tls@tlsdesc]
        call    dword ptr [eax+ext_tls@tlscall]
        mov     eax,offset ext_counter@SIZE
        mov     ax,offset ext_counter
        jmp     dword ptr [.Ltable+eax*4]
        je      relocated.cold
        jmp     .Lcold_inside+3
        ret
        .size   relocated, .-relocated

        .section .text.unlikely,"ax",@progbits
        .type   relocated.cold, @function
relocated.cold:
        nop
.Lcold_inside:
        call    abort
        .size   relocated.cold, .-relocated.cold

        .section .text.__x86.get_pc_thunk.bx,"axG",@progbits,__x86.get_pc_thunk.bx,comdat
        .globl  __x86.get_pc_thunk.bx
        .hidden __x86.get_pc_thunk.bx
        .type   __x86.get_pc_thunk.bx, @function
__x86.get_pc_thunk.bx:
        mov     ebx,dword ptr [esp]
        ret

        .section .rodata
.Ltable:
        .long   relocated
        .long   relocated.cold
.Lstring:
        .string "a string"

        .data
local_word:
        .long   5

        .section .tbss,"awT",@nobits
own_tls:
        .zero   4
